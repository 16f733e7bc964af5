import type { ReactNode } from 'react';
import { ErrorBoundary } from '../ui';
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
    <ErrorBoundary key={id} what="このセクション">
      {Screen ? <Screen /> : <SectionFrame title={SECTION_BY_ID[id].label} />}
    </ErrorBoundary>
  );
}
