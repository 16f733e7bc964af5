import { useState } from 'react';
import { BookOpen, Bot, Keyboard, Languages, MessageSquare, Mic, Monitor, X, type LucideIcon } from 'lucide-react';
import { canHideFromCapture } from '../bridge';
import { CAPTURE_UNSUPPORTED_TEXT } from '../lib/captureProtection';
import { useUIStore } from '../stores/uiStore';
import { Modal } from '../ui';
import { globalShortcutsNote, keyName, keyWorks, type KeyId } from '../lib/keys';
import { useGlobalShortcuts } from '../ui';

type TabId = 'recording' | 'overlay' | 'translation' | 'ai-assist' | 'ai-chat' | 'shortcuts';

interface Tab {
  id: TabId;
  label: string;
  icon: LucideIcon;
  lead: string;
  bullets: string[];
  shortcuts: [string, KeyId][];
}

const SHIELD_BULLET = '画面共有時にオーバーレイを隠すシールド機能';

/** A tab's bullets; the shield's promise only where the shell can keep windows out of capture. */
export function guideBullets(tab: Tab, canHide: boolean): string[] {
  return canHide ? tab.bullets : tab.bullets.map((b) => (b === SHIELD_BULLET ? CAPTURE_UNSUPPORTED_TEXT : b));
}

export const GUIDE_TABS: Tab[] = [
  {
    id: 'recording', label: '録音', icon: Mic,
    lead: '音声をリアルタイムで録音し、自動で文字起こしを行います。用途に合わせた3つのモードを搭載しています。',
    bullets: ['会議・講義・翻訳の3つのモードを切り替えて使用', 'ワンクリックで録音を開始、バックグラウンドでも動作', 'オンデバイスASRにより高速・プライベートに文字起こし', 'システム音声キャプチャに対応（相手の声も文字起こし）'],
    shortcuts: [['録音開始/停止', 'toggleRecording']],
  },
  {
    id: 'overlay', label: 'オーバーレイ', icon: Monitor,
    lead: '録音中に他のアプリの上に浮かぶ小窓を表示。リアルタイムの文字起こしを確認しながら作業できます。',
    bullets: ['録音中に他のアプリの上にフローティング表示', 'リアルタイムで文字起こし結果を確認', 'オーバーレイから一時停止・停止を操作可能', SHIELD_BULLET, 'ドラッグで自由に移動、折りたたみにも対応'],
    shortcuts: [['表示/非表示', 'toggleOverlay'], ['文字起こし表示', 'toggleTranscript'], ['シールドモード', 'toggleShield'], ['折りたたみ', 'foldOverlay']],
  },
  {
    id: 'translation', label: '翻訳', icon: Languages,
    lead: '外国語の音声をリアルタイムで日本語に翻訳します。多言語会議にも対応しています。',
    bullets: ['英語・中国語・韓国語をはじめ多言語に対応', '音声をリアルタイムで日本語に翻訳して表示', '多言語モードではVAD→LID→言語別ASRで自動判定', '翻訳モデルは設定画面からダウンロード可能'],
    shortcuts: [],
  },
  {
    id: 'ai-assist', label: 'AI Assist', icon: Bot,
    lead: '録音中にAIがリアルタイムで内容を分析し、要約やTODOを自動生成します。',
    bullets: ['録音中にAssistボタンを押してAI分析を起動', '要約・キーポイント・TODO抽出・用語解説を自動生成', '構造化された回答をカード形式で表示', 'フォローアップ質問をワンタップで送信'],
    shortcuts: [],
  },
  {
    id: 'ai-chat', label: 'AIチャット', icon: MessageSquare,
    lead: '録音セッションの内容を元に、AIとチャット形式で質問や深掘りができます。',
    bullets: ['セッション内容に基づくQ&Aで理解を深める', 'Google検索を活用した最新情報の取得', '複数セッションを横断した検索・比較'],
    shortcuts: [],
  },
  {
    id: 'shortcuts', label: 'ショートカット', icon: Keyboard,
    lead: 'キーボードショートカットを使って、すべての操作を素早く行えます。',
    bullets: [],
    shortcuts: [],
  },
];

export const SHORTCUT_TABLE: [KeyId, string][] = [
  ['search', '検索'],
  ['newRecording', '新規録音'],
  ['sections', 'サイドバーナビゲーション'],
  ['toggleRecording', '録音開始/停止'],
  ['toggleOverlay', 'オーバーレイ表示/非表示'],
  ['toggleTranscript', '文字起こし表示'],
  ['toggleShield', 'シールドモード'],
  ['foldOverlay', 'オーバーレイ折りたたみ'],
];

/** The key cap of `id`; struck through where it does nothing in this run. */
function Keys({ id, works }: { id: KeyId; works: boolean }) {
  return <kbd className={`kbd ${works ? '' : 'line-through opacity-60'}`}>{keyName(id)}</kbd>;
}

export function FeatureGuide() {
  const open = useUIStore((s) => s.isTutorialOpen);
  return open ? <GuideDialog /> : null;
}

// Mounted while the guide is open, so every opening starts on the first tab.
function GuideDialog() {
  const close = () => useUIStore.getState().setTutorialOpen(false);
  const [tab, setTab] = useState<TabId>('recording');
  const current = GUIDE_TABS.find((t) => t.id === tab)!;
  const global = useGlobalShortcuts();
  const unavailable = global.state === 'unavailable' && (current.id === 'shortcuts' || current.shortcuts.some(([, id]) => !keyWorks(id, global)));

  return (
    <Modal onEscape={close} onBackdropPress={close} className="h-[560px] max-w-3xl" testId="feature-guide">
      {({ labelId, descriptionId }) => (
        <>
          {/* Not a header: inside the dialog it would be a second banner of the window. */}
          <div className="flex items-center gap-2 border-b border-border-light px-5 py-3">
            <BookOpen className="h-4 w-4 text-teal" aria-hidden />
            <h2 id={labelId} className="flex-1 font-semibold">機能ガイド</h2>
            <kbd className="kbd">ESC</kbd>
            <button type="button" aria-label="閉じる" onClick={close}>
              <X className="h-4 w-4" aria-hidden />
            </button>
          </div>
          <div className="flex min-h-0 flex-1">
            <nav className="flex w-44 flex-none flex-col gap-1 border-r border-border-light p-3">
              {GUIDE_TABS.map((t) => {
                const Icon = t.icon;
                return (
                  <button key={t.id} type="button" className={`sidebar-item ${t.id === tab ? 'sidebar-item--active' : ''}`} onClick={() => setTab(t.id)}>
                    <Icon className="h-4 w-4" aria-hidden />
                    <span className="text-ds-sm">{t.label}</span>
                  </button>
                );
              })}
            </nav>
            <div className="flex-1 overflow-y-auto p-6 scrollbar-thin">
              <h3 className="mb-3 text-xl font-semibold">{current.label}</h3>
              <p id={descriptionId} className="mb-4 text-ds-base text-text-secondary">{current.lead}</p>
              {current.bullets.length > 0 && (
                <ul className="mb-4 list-disc space-y-1 pl-5 text-ds-sm">
                  {guideBullets(current, canHideFromCapture()).map((b) => <li key={b}>{b}</li>)}
                </ul>
              )}
              {current.shortcuts.length > 0 && (
                <div>
                  <p className="mb-2 text-ds-xs font-semibold text-text-tertiary">ショートカット</p>
                  {current.shortcuts.map(([action, id]) => (
                    <div key={action} className="flex items-center justify-between border-b border-border-light py-2 text-ds-sm">
                      <span>{action}</span>
                      <Keys id={id} works={keyWorks(id, global)} />
                    </div>
                  ))}
                </div>
              )}
              {current.id === 'shortcuts' && (
                <table className="w-full text-ds-sm">
                  <thead>
                    <tr className="text-left text-ds-xs text-text-tertiary">
                      <th className="py-2">キー</th>
                      <th className="py-2">操作</th>
                    </tr>
                  </thead>
                  <tbody>
                    {SHORTCUT_TABLE.map(([id, desc]) => (
                      <tr key={id} className="border-t border-border-light">
                        <td className="py-2"><Keys id={id} works={keyWorks(id, global)} /></td>
                        <td className="py-2">{desc}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              {unavailable && <p data-testid="global-shortcuts-note" className="mt-3 text-ds-xs text-error">{globalShortcutsNote(global)}</p>}
            </div>
          </div>
          <footer className="flex items-center justify-between border-t border-border-light px-5 py-3">
            <span className="text-ds-xs text-text-tertiary">Tessaran Desktop - 機能ガイド</span>
            <button type="button" className="rounded-btn border border-border-medium px-4 py-1.5 text-ds-sm" onClick={close}>
              閉じる
            </button>
          </footer>
        </>
      )}
    </Modal>
  );
}
