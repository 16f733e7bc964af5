// The working hour the memory benchmark runs in the real program's main window, as
// a user would: buttons are clicked, fields filled and keys pressed on the page's own
// elements. Evaluated once in the page; bench_memory then runs one step at a time:
//   await window.__hour.run('<step>', argument)  → a text, or throws with what it waited for.
(() => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const label = (el) => (el.getAttribute('aria-label') || el.textContent || '').trim();

  // What a failed step saw: the dialogs' and buttons' names.
  const shown = () =>
    [...document.querySelectorAll('[role="dialog"] h2, [role="alertdialog"] h2, button')]
      .map((e) => label(e) || e.title)
      .filter(Boolean)
      .slice(0, 60)
      .join(' | ') + ` (${$$('[data-session-id]').length} session rows; ${$$('[data-testid]').map((e) => e.dataset.testid).join(' ')})`;

  async function until(what, find, ms = 20000) {
    const end = Date.now() + ms;
    for (;;) {
      const found = find();
      if (found) return found;
      if (Date.now() > end) throw new Error(`waited in vain for ${what}; the page shows: ${shown()}`);
      await sleep(50);
    }
  }
  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];
  const button = (name, root = document) => $$('button', root).find((b) => label(b) === name || b.title === name);
  const enabled = (name, root) => {
    const b = button(name, root);
    return b && !b.disabled ? b : null;
  };
  const click = async (name, root) => (await until(`the button "${name}"`, () => enabled(name, root ?? document))).click();

  function fill(el, value) {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  const enter = (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));

  const SECTIONS = ['ホーム', 'ライブラリ', 'カレンダー', 'AI', 'TODO', 'インサイト', 'インポート', '設定'];
  const TABS = ['要約', '文字起こし', 'メモ', 'テスト'];

  async function section(name) {
    const item = await until(`the section "${name}"`, () =>
      $$('[data-testid="sidebar"] button').find((b) => b.querySelector('span')?.textContent === name));
    item.click();
    await until(`"${name}" to be current`, () => item.getAttribute('aria-current') === 'page');
    await sleep(300);
  }
  const pane = () => $('[data-testid="detail-pane"]');
  const dialog = (title) => $$('[role="dialog"], [role="alertdialog"]').find((d) => d.textContent.includes(title));
  async function tab(name) {
    const t = await until(`the tab "${name}"`, () => $$('[role="tab"]', pane() ?? document).find((e) => label(e) === name));
    t.click();
    await until(`the tab "${name}" to be selected`, () => t.getAttribute('aria-selected') === 'true');
    await sleep(200);
  }
  // The library with no folder chosen (a kept recording leaves its folder chosen).
  async function allSessions() {
    await section('ライブラリ');
    const all = await until('all sessions', () => $$('button').find((b) => label(b).startsWith('すべてのセッション')));
    all.click();
  }
  const sessionRows = () => $$('[data-testid="library-wide"] [data-session-id], [data-testid="library-narrow"] [data-session-id]');

  async function openSession(id) {
    const row = await until(`the session ${id} in the library`, () => sessionRows().find((r) => r.dataset.sessionId === id));
    row.click();
    await until(`the detail of ${id}`, () => pane()?.querySelector('h1'));
  }
  async function closeSession() {
    const p = pane();
    if (!p) return;
    await click('閉じる', p);
    await until('the detail pane to close', () => !pane());
  }

  const steps = {
    // Home: a recording starts; the benchmark feeds the microphone meanwhile.
    async 'record-start'() {
      await section('ホーム');
      await closeSession();
      // A press just before the page learns that the model is loaded is refused, once.
      for (let press = 1; ; press++) {
        await click('録音を開始');
        try {
          return void (await until('the recording to run', () => enabled('録音を停止'), 15000));
        } catch (e) {
          if (enabled('録音を停止') || press === 3) throw e;
        }
      }
    },
    // The recording is kept (in the folder the dialog offers) and its detail opens.
    async 'record-stop'() {
      await click('録音を停止');
      const FOLDER = '保存先フォルダを選択してください';
      await click('保存して続ける', await until('the folder dialog', () => dialog(FOLDER), 30000));
      await until('the folder dialog to close', () => !dialog(FOLDER), 30000);
      await until('the detail of the recording', () => pane()?.querySelector('h1'), 30000);
    },
    // A summary and a quiz for the open session (the recording).
    async generate() {
      await tab('要約');
      await click('要約を生成', pane());
      await until('the summary', () => pane()?.querySelector('[data-testid="overview"]'), 60000);
      await tab('テスト');
      await click('テストを作成', pane());
      await until('the quiz', () => pane()?.querySelector('[data-testid="quiz-question"]'), 60000);
    },
    // The open session is deleted, so that every round starts with the same library.
    async discard() {
      await click('その他', pane());
      (await until('the delete entry', () => $$('[role="menuitem"]').find((m) => label(m) === '削除'))).click();
      await click('削除する', await until('the delete question', () => dialog('このセッションを削除しますか?')));
      await until('the detail pane to close', () => !pane(), 30000);
    },
    // The library's sessions, one by one: opened, each tab shown, the recording played.
    async 'session-ids'() {
      await allSessions();
      await until('the sessions', () => sessionRows().length > 0);
      return [...new Set(sessionRows().map((r) => r.dataset.sessionId))].join(',');
    },
    async open(id) {
      await allSessions();
      await openSession(id);
      for (const t of TABS) await tab(t);
      await tab('要約');
    },
    // Clicks at once, so that the benchmark's emulated user gesture still holds.
    async play() {
      const b = enabled('再生', pane() ?? document);
      if (!b) return 'no recording';
      b.click();
      await until('the recording to play', () => enabled('一時停止', pane()), 10000);
    },
    async pause() {
      const b = enabled('一時停止', pane() ?? document);
      if (b) b.click();
    },
    close: closeSession,
    // Session `id` opened, then its transcript tab: the longest time between two frames
    // from the press on the tab over the next 3 s, and how much text the tab then holds.
    async 'transcript-frames'(id) {
      await closeSession();
      await allSessions();
      await openSession(id);
      await sleep(1000);
      const transcript = await until('the tab "文字起こし"', () => $$('[role="tab"]', pane()).find((e) => label(e) === '文字起こし'));
      const gaps = [];
      let running = true;
      await new Promise((pressed) => requestAnimationFrame((start) => {
        let last = start;
        const frame = (now) => {
          gaps.push(now - last);
          last = now;
          if (running) requestAnimationFrame(frame);
        };
        transcript.click();
        requestAnimationFrame(frame);
        pressed();
      }));
      await sleep(3000);
      running = false;
      const panel = $('[role="tabpanel"]', pane());
      await closeSession();
      return JSON.stringify({ longestMs: Math.round(Math.max(...gaps)), frames: gaps.length, characters: panel?.textContent.length ?? -1 });
    },
    // The AI section: a question and its streamed answer, then the conversation reset.
    async chat() {
      await section('AI');
      const field = await until('the question field', () => $('[aria-label="質問"]'));
      const before = $$('[data-testid="chat-messages"] [data-role="assistant"]').length;
      fill(field, '今日の決定事項は？');
      enter(field);
      await until('the answer', () => $$('[data-testid="chat-messages"] [data-role="assistant"]').length > before, 30000);
      await until('the answer to end', () => !$('[role="status"][aria-label="応答を待っています"]'), 60000);
      // The conversation starts again, so that every round holds as much of it.
      await click('リセット');
      await until('the conversation to be empty', () => !$('[data-testid="chat-messages"] [data-role="assistant"]'));
    },
    // The open session's detail closed.
    async 'close-session'() {
      await closeSession();
    },
    async 'all-sections'() {
      for (const s of SECTIONS) await section(s);
      await section('ホーム');
    },
  };

  window.__hour = {
    async run(name, arg) {
      const step = steps[name];
      if (!step) throw new Error(`no step ${name}`);
      return (await step(arg)) ?? 'ok';
    },
    steps: Object.keys(steps),
    // The helpers, for the real-program tests that take steps of their own.
    page: { $, $$, label, button, until, click, fill, enter, section, allSessions, openSession, tab, pane },
  };
})();
