// Every shared widget in each of its variants and sizes, for the browser test's
// screenshots (light and dark). Built only into the test page, never into dist/.
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { ArrowRight, FolderOpen, Plus } from 'lucide-react';
import '../../../src/styles/index.css';
import { Button, EmptyState, ErrorBanner, SessionCard, Spinner, type ButtonSize, type ButtonVariant } from '../../../src/ui';
import type { SessionRow } from '../../../src/api/records';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';

const VARIANTS: ButtonVariant[] = ['primary', 'secondary', 'ghost', 'destructive'];
const SIZES: ButtonSize[] = ['small', 'medium', 'large'];
const noop = () => undefined;

function Row({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-ds-xs font-semibold uppercase tracking-wide text-text-tertiary">{title}</h2>
      {children}
    </section>
  );
}

// Cards in every status, with a folder, a folder known only by name, and none.
const at = (d: number, h: number, m: number) => new Date(2025, 3, d, h, m).toISOString();
const CARDS: SessionRow[] = [
  { id: 'c1', title: '週次PM定例 - 第4回 4/2 10:00', mode: 'meeting', status: 'finalized', createdAt: at(2, 10, 0), durationSec: 3120, transcriptChunkCount: 104 },
  { id: 'c2', title: '翻訳 (多言語) 4/3 15:30', mode: 'lecture', status: 'recording', createdAt: at(3, 15, 30) },
  { id: 'c3', title: '設計レビュー｜UI', mode: 'interview', status: 'transcribed', createdAt: at(4, 9, 5), durationSec: 1500, transcriptChunkCount: 50 },
  { id: 'c4', title: '', status: 'created', createdAt: at(5, 18, 45) },
  { id: 'c5', title: '講義 4/6 13:00', mode: 'lecture', status: 'recorded', createdAt: at(6, 13, 0), durationSec: 40, folderId: 'elsewhere', folderName: '共有フォルダ' },
  { id: 'c6', title: '<b>HTML</b> はテキストのまま', mode: 'memo', status: 'error', createdAt: at(7, 8, 0), durationSec: 600 },
  { id: 'c7', title: '取り込み 4/8', mode: 'import', status: 'archived', createdAt: at(8, 11, 20), transcriptChunkCount: 3 },
];
meetingSpaceStore.setState({
  spaces: [
    { id: 'folder-1', name: '週次PM定例', folderId: 'folder-1', createdAt: '', updatedAt: '', origin: 'server' },
    { id: '週次PM定例', name: '設計', folderId: '週次PM定例', createdAt: '', updatedAt: '', origin: 'server' },
  ],
  sessionToSpace: { c1: 'folder-1', c3: '週次PM定例', c6: 'gone-folder' },
  spaceNameFallback: { 'gone-folder': '削除済みフォルダ' },
});

function Gallery() {
  return (
    <div className="flex h-screen flex-col gap-6 overflow-y-auto p-8 text-text-primary" data-testid="gallery">
      <Row title="Button">
        {VARIANTS.map((v) => (
          <div key={v} className="flex items-center gap-3" data-testid={`buttons-${v}`}>
            {SIZES.map((s) => (
              <Button key={s} variant={v} size={s} leadingIcon={<Plus />}>
                {`${v} ${s}`}
              </Button>
            ))}
            <Button variant={v} loading>保存中…</Button>
            <Button variant={v} disabled trailingIcon={<ArrowRight />}>無効</Button>
          </div>
        ))}
        <div className="w-80">
          <Button fullWidth size="large">全幅のボタン</Button>
        </div>
      </Row>
      <Row title="ErrorBanner">
        <div className="flex max-w-2xl flex-col gap-3">
          <ErrorBanner message="フォルダ作成に失敗しました（500: internal）" />
          <ErrorBanner title="保存できません" message="<b>HTML</b> はテキストのまま表示されます。" onClose={noop} />
          <ErrorBanner message="モデルダウンロードに失敗しました: Network error" onClose={noop} actions={<button type="button" className="font-medium">再試行</button>} />
        </div>
      </Row>
      <Row title="EmptyState">
        <div className="flex gap-6">
          <div className="w-80 rounded-card border border-border-light bg-bg-card">
            <EmptyState title="セッションがありません" description="録音を開始して最初のセッションを作成しましょう" />
          </div>
          <div className="w-80 rounded-card border border-border-light bg-bg-card">
            <EmptyState icon={<FolderOpen />} title="このディレクトリにセッションがありません" action={{ label: 'フィルタをリセット', onClick: noop }} />
          </div>
        </div>
      </Row>
      <Row title="SessionCard">
        <div className="grid max-w-4xl grid-cols-2 gap-2" data-testid="session-cards">
          {CARDS.map((c, i) => (
            <SessionCard key={c.id} session={c} onClick={noop} selectable={i === 6} selected={i === 6} active={i === 0} />
          ))}
        </div>
      </Row>
      <Row title="Spinner">
        <div className="flex items-end gap-10">
          <Spinner size="small" />
          <Spinner size="medium" label="読み込み中" />
          <Spinner size="large" label="セッションを読み込み中" />
        </div>
      </Row>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Gallery />);
