// The question after a recording: which folder the new session goes into. Shown by
// the shell while the folder store holds a pending session; it can only be left by
// saving or by deleting the session, or, once the session is deleted but its files on
// this computer cannot be, by leaving those files (they are named in a notice).
import { useEffect, useMemo, useRef, useState } from 'react';
import { format } from 'date-fns';
import { FolderOpen } from 'lucide-react';
import { getSession } from '../../api/operations';
import { fetchRead } from '../../api/query';
import { errorMessage, shownFailure } from '../../api/errors';
import { folderColor } from '../../lib/folderColor';
import { folderChoices } from '../../lib/meetingSpaces';
import { meetingSpaceStore } from '../../stores/meetingSpaceStore';
import { deleteSessionEverywhere, useSessionStore } from '../../stores/sessionStore';
import { useUIStore } from '../../stores/uiStore';
import { Button, ChoiceGroup, ConfirmDialog, ErrorBanner, Modal } from '../../ui';
import { FoldersReadFailure } from './components/FoldersReadFailure';
import { discardRecording } from '../recording/audioSync';
import { seriesName } from './lib/seriesName';
import { noteLeftRecording } from './components/LeftRecordingsNotice';

type Tab = 'select' | 'create';

const TABS: { id: Tab; label: string }[] = [
  { id: 'select', label: '既存フォルダ' },
  { id: 'create', label: '新規作成' },
];

const updatedLabel = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : format(d, 'yyyy/M/d');
};

export function SaveToFolderDialog() {
  const pending = meetingSpaceStore((s) => s.pendingSessionId);
  return pending ? <PendingSessionDialog key={pending} sessionId={pending} /> : null;
}

function openInLibrary(sessionId: string) {
  const ui = useUIStore.getState();
  ui.setActiveSection('sessions');
  ui.selectSession(sessionId);
}

function PendingSessionDialog({ sessionId }: { sessionId: string }) {
  const spaces = meetingSpaceStore((s) => s.spaces);
  const recentSpaceIds = meetingSpaceStore((s) => s.recentSpaceIds);
  const foldersError = meetingSpaceStore((s) => s.libraryError);
  const listed = useSessionStore((s) => s.sessions.find((x) => x.id === sessionId));
  const choices = useMemo(() => folderChoices(spaces, recentSpaceIds), [spaces, recentSpaceIds]);

  const [fetchedTitle, setFetchedTitle] = useState<string | null | undefined>(listed ? undefined : null);
  const [loadingTitle, setLoadingTitle] = useState(!listed);
  const title = listed ? listed.title : fetchedTitle;
  const [tab, setTab] = useState<Tab>(choices.length > 0 ? 'select' : 'create');
  const [tabChosen, setTabChosen] = useState(false);
  const [choice, setChoice] = useState<string | null>(choices[0]?.id ?? null);
  const [name, setName] = useState(() => seriesName(listed?.title));
  const [nameEdited, setNameEdited] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // The backend's session is gone; what is left to retry is this computer's recording.
  const sessionDeleted = useRef(false);
  const [filesLeft, setFilesLeft] = useState<string | null>(null);

  useEffect(() => {
    if (meetingSpaceStore.getState().spaces.length === 0) void meetingSpaceStore.getState().syncLibrary().catch(() => undefined);
    if (listed) return;
    let gone = false;
    // Without an answer within the bound the title reads as one that could not be read.
    fetchRead(['sessions', sessionId], () => getSession(sessionId)).then(
      (s) => !gone && setFetchedTitle(typeof s?.title === 'string' ? s.title : null),
      () => undefined,
    ).finally(() => !gone && setLoadingTitle(false));
    return () => {
      gone = true;
    };
    // Once per queued session: the component is keyed by it.
  }, []);

  // The folder name follows a title that arrives later, until the user types.
  useEffect(() => {
    if (!nameEdited) setName(seriesName(title));
  }, [title, nameEdited]);

  // Folders that arrive after the dialog opened: preselect the first, and show them
  // unless the user picked a tab.
  useEffect(() => {
    if (choice === null || !choices.some((c) => c.id === choice)) setChoice(choices[0]?.id ?? null);
    if (!tabChosen) setTab(choices.length > 0 ? 'select' : 'create');
  }, [choices, choice, tabChosen]);

  const chooseTab = (t: Tab) => {
    setTab(t);
    setTabChosen(true);
  };

  const save = async () => {
    setError(null);
    const store = meetingSpaceStore.getState();
    if (tab === 'create' && name.trim() === '') return setError('新しいフォルダ名を入力してください');
    if (tab === 'select' && !choice) return setError('保存先フォルダを選択してください');
    setSaving(true);
    try {
      if (tab === 'create') {
        const space = await store.assignSessionToNewSpace(sessionId, name);
        store.setSelectedDirectoryFilter(space.id);
      } else {
        await store.assignSessionToSpace(sessionId, choice!);
        store.setSelectedDirectoryFilter(choice);
      }
      openInLibrary(sessionId);
    } catch (e) {
      setError(shownFailure('[SaveToFolderDialog] save failed:', e));
    } finally {
      setSaving(false);
    }
  };

  // The session, then its recording on this computer (files, cached copy, upload), as
  // the question promises; when only the second fails, a retry repeats only that.
  const discard = async () => {
    setDeleting(true);
    let failure: string | null = null;
    if (!sessionDeleted.current) {
      try {
        await deleteSessionEverywhere(sessionId);
        sessionDeleted.current = true;
      } catch (e) {
        failure = shownFailure('[SaveToFolderDialog] delete failed:', e, 'セッションを削除できませんでした');
      }
    }
    if (failure === null) {
      try {
        await discardRecording(sessionId);
        setFilesLeft(null);
      } catch (e) {
        failure = `セッションは削除しましたが、この端末の録音ファイルを削除できませんでした: ${errorMessage(e)}`;
        setFilesLeft(errorMessage(e));
      }
    }
    if (failure === null) meetingSpaceStore.getState().clearPendingSession(sessionId);
    else setError(failure);
    setDeleting(false);
    setAsking(false);
  };

  const leaveFiles = () => {
    if (filesLeft === null) return;
    noteLeftRecording(sessionId, filesLeft);
    meetingSpaceStore.getState().clearPendingSession(sessionId);
  };

  const subtitle = loadingTitle ? 'セッション情報を読み込み中...' : title || 'このセッション';
  return (
    <>
      <Modal className="max-w-lg" testId="save-to-folder-dialog">
        {({ labelId, descriptionId }) => (
          <div className="flex min-h-0 flex-col gap-4 p-6">
            <div>
              <p className="text-ds-xs font-semibold tracking-wide text-teal">録音終了</p>
              <h2 id={labelId} className="mt-1 text-lg font-semibold">保存先フォルダを選択してください</h2>
              <p id={descriptionId} className="mt-1 truncate text-ds-sm text-text-secondary">{subtitle}</p>
            </div>
            <ChoiceGroup kind="tab" options={TABS} value={tab} onChange={chooseTab}
              className="flex gap-1 rounded-ds-md bg-bg-secondary p-1"
              optionClass={(on) => `flex-1 rounded-ds-sm px-3 py-1.5 text-ds-sm font-medium transition-colors ${on ? 'bg-bg-card text-text-primary shadow-ds-xs' : 'text-text-secondary hover:text-text-primary'}`}
            >
              {(t) => t.label}
            </ChoiceGroup>
            {/* Folders that could not be read are not "no folders". */}
            {choices.length === 0 && <FoldersReadFailure />}
            {tab === 'select' ? (
              choices.length === 0 ? (
                foldersError !== null ? null : 
                <p className="py-6 text-center text-ds-sm text-text-secondary">まだフォルダがありません。新規作成を選択してください。</p>
              ) : (
                <ChoiceGroup kind="radio" label="保存先フォルダ" options={choices} value={choice} onChange={setChoice}
                  className="flex max-h-72 flex-col gap-1.5 overflow-y-auto scrollbar-thin"
                  optionClass={(on) => `flex items-center gap-3 rounded-ds-md border px-3 py-2 text-left transition-colors ${on ? 'border-teal bg-teal/5' : 'border-border-medium hover:bg-bg-secondary'}`}
                >
                  {(sp) => (
                    <>
                      <FolderOpen className="h-4 w-4 flex-none" style={{ color: folderColor(sp.id) }} aria-hidden />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-ds-sm font-medium">{sp.name}</span>
                        <span className="block text-ds-xs text-text-tertiary">最終更新 {updatedLabel(sp.updatedAt)}</span>
                      </span>
                    </>
                  )}
                </ChoiceGroup>
              )
            ) : (
              <label className="flex flex-col gap-1.5">
                <span className="text-ds-sm font-medium">フォルダ名</span>
                <input
                  type="text"
                  value={name}
                  placeholder="例: 週次PM定例"
                  onChange={(e) => {
                    setName(e.target.value);
                    setNameEdited(true);
                  }}
                  className="h-10 rounded-ds-sm border border-border-medium bg-bg-card px-3 text-ds-base outline-none focus:border-teal"
                />
                <span className="text-ds-xs text-text-tertiary">定例名を使うと、次回以降も同じ一覧で遡れます。</span>
              </label>
            )}
            {error && (
              <ErrorBanner
                message={error}
                actions={filesLeft !== null && (
                  <Button variant="secondary" size="small" className="flex-none" onClick={leaveFiles} disabled={deleting}>
                    ファイルを残して閉じる
                  </Button>
                )}
              />
            )}
            <div className="flex items-center justify-between gap-2 pt-1">
              <Button variant="ghost" className="text-error! hover:bg-error/10!" onClick={() => setAsking(true)} disabled={saving || deleting}>
                保存せず削除
              </Button>
              <Button variant="primary" onClick={() => void save()} disabled={saving || deleting || filesLeft !== null}>
                {saving ? '保存中…' : '保存して続ける'}
              </Button>
            </div>
          </div>
        )}
      </Modal>
      {asking && (
        <ConfirmDialog
          title="このセッションを削除しますか？"
          message="録音・文字起こし・要約などは全て破棄され、復元できません。"
          confirmLabel="削除する"
          busyLabel="削除中…"
          busy={deleting}
          onConfirm={() => void discard()}
          onCancel={() => setAsking(false)}
        />
      )}
    </>
  );
}
