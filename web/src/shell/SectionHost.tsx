import { Component, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { SECTION_IDS, type SectionId } from '../stores/uiStore';
import { SECTION_BY_ID } from './sections';
import { CalendarScreen } from '../features/calendar/CalendarScreen';
import { InsightsScreen } from '../features/insights/InsightsScreen';
import { AiChatPage } from '../features/chat/AiChatPage';
import { SessionListPage } from '../features/library/SessionListPage';
import { TodoPage } from '../features/todo/TodoPage';
import { SettingsPage } from '../features/settings/SettingsPage';
import { HomePage } from '../features/home/HomePage';
import { ImportPage } from '../features/import/ImportPage';

class SectionBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <AlertTriangle className="h-8 w-8 text-error" aria-hidden />
        <p className="font-semibold">このセクションでエラーが発生しました</p>
        <p className="text-ds-sm text-text-secondary">{error.message}</p>
        <button type="button" className="rounded-btn border border-border-medium px-4 py-2 text-ds-sm" onClick={() => this.setState({ error: null })}>
          再試行
        </button>
      </div>
    );
  }
}

/** A section whose screen is not part of this build: an empty frame with its title. */
export function SectionFrame({ title }: { title: string }) {
  return (
    <section className="flex h-full flex-col p-8" data-testid="section-frame">
      <h1 className="font-display text-2xl font-semibold">{title}</h1>
    </section>
  );
}

export const SECTION_SCREENS: Partial<Record<SectionId, () => ReactNode>> = {
  home: HomePage,
  calendar: CalendarScreen,
  insights: InsightsScreen,
  ai: AiChatPage,
  sessions: SessionListPage,
  todo: TodoPage,
  import: ImportPage,
  settings: SettingsPage,
};

export function SectionHost({ section }: { section: SectionId }) {
  const id: SectionId = SECTION_IDS.includes(section) ? section : 'home';
  const Screen = SECTION_SCREENS[id];
  return (
    <SectionBoundary key={id}>
      {Screen ? <Screen /> : <SectionFrame title={SECTION_BY_ID[id].label} />}
    </SectionBoundary>
  );
}
