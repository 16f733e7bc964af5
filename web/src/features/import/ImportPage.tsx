// The import section: a YouTube video's captions, an audio or video file, or pasted
// text, each brought in as a new session.
import { useState } from 'react';
import { FileAudio, FileText, MonitorPlay } from 'lucide-react';
import { ChoiceGroup } from '../../ui';
import { AudioFileTab } from './components/AudioFileTab';
import { TextImportTab } from './components/TextImportTab';
import { YouTubeTab } from './components/YouTubeTab';

export type ImportTab = 'youtube' | 'audio' | 'text';

const TABS = [
  { id: 'youtube', label: 'YouTube', icon: MonitorPlay },
  { id: 'audio', label: '音声ファイル', icon: FileAudio },
  { id: 'text', label: 'テキスト', icon: FileText },
] as const;

export function ImportPage() {
  const [tab, setTab] = useState<ImportTab>('youtube');
  return (
    <section className="mx-auto flex w-full max-w-2xl flex-col gap-6 p-8">
      <h1 className="font-display text-2xl font-semibold">インポート</h1>
      <ChoiceGroup kind="tab" label="インポートの種類" options={TABS} value={tab} onChange={setTab}
        className="flex gap-1 rounded-btn bg-bg-secondary p-1"
        optionClass={(on) => `flex flex-1 items-center justify-center gap-2 rounded-ds-sm px-4 py-2 text-ds-sm font-medium ${on ? 'bg-bg-card text-text-primary shadow-ds-xs' : 'text-text-secondary hover:text-text-primary'}`}
        optionProps={(t) => ({ id: `import-tab-${t.id}`, 'aria-controls': 'import-tabpanel' })}
      >
        {(t) => (
          <>
            <t.icon className="h-4 w-4" aria-hidden />
            {t.label}
          </>
        )}
      </ChoiceGroup>
      <div role="tabpanel" id="import-tabpanel" aria-labelledby={`import-tab-${tab}`}>
        {tab === 'youtube' && <YouTubeTab />}
        {tab === 'audio' && <AudioFileTab />}
        {tab === 'text' && <TextImportTab />}
      </div>
    </section>
  );
}
