// Every shared widget in each of its variants and sizes, for the browser test's
// screenshots (light and dark). Built only into the test page, never into dist/.
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { ArrowRight, FolderOpen, Plus } from 'lucide-react';
import '../../../src/styles/index.css';
import { Button, EmptyState, ErrorBanner, Spinner, type ButtonSize, type ButtonVariant } from '../../../src/ui';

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
