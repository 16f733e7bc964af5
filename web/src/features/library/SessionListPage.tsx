// The sessions section: the library, filling the section (wide) or, while a session is
// open in the detail pane (useUIStore's selectedSessionId), a narrow column beside it.
import { useUIStore } from '../../stores/uiStore';
import { NarrowLibrary } from './components/NarrowLibrary';
import { WideLibrary } from './components/WideLibrary';
import { useLibraryLifecycle } from './hooks/useLibraryLifecycle';
import { useLibraryView } from './hooks/useLibraryView';

export function SessionListPage() {
  useLibraryLifecycle();
  const view = useLibraryView();
  const narrow = useUIStore((s) => s.selectedSessionId !== null);
  return narrow ? <NarrowLibrary view={view} /> : <WideLibrary view={view} />;
}
