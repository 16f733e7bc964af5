// The library's work behind the screen: the refresh at mount and on window focus, the
// folders of the listed sessions, and following the open session into its folder.
import { useEffect, useRef } from 'react';
import { currentWindow } from '../../../bridge';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { useSessionStore } from '../../../stores/sessionStore';
import { useUIStore } from '../../../stores/uiStore';
import { hearRecoveredFinalized } from '../../recording/recoveredSessions';
import { refreshLibrary, refreshOnFocus } from '../libraryStore';

export function useLibraryLifecycle() {
  useEffect(() => {
    void refreshLibrary('mount');
    let unlisten: (() => void) | null = null;
    let gone = false;
    currentWindow
      .onFocusChanged((focused) => {
        if (focused) void refreshOnFocus();
      })
      .then((u) => (gone ? u() : (unlisten = u)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // A recovered recording's session, finalised by the native side, shows as ended.
  useEffect(() => hearRecoveredFinalized(() => void refreshLibrary('focus')), []);

  // Every change of the list: the folder names the rows carry, and the folders of rows not yet looked up.
  const sessions = useSessionStore((s) => s.sessions);
  useEffect(() => {
    const folders = meetingSpaceStore.getState();
    for (const s of sessions) if (s.folderId && s.folderName) folders.recordSpaceNameFallback(s.folderId, s.folderName);
    folders.syncSessionOrganizations(sessions.map((s) => s.id)).catch(() => undefined);
  }, [sessions]);

  // A newly opened session whose folder is known switches the directory to it, once per selection.
  const selected = useUIStore((s) => s.selectedSessionId);
  const selectedFolder = meetingSpaceStore((s) => (selected ? s.sessionToSpace[selected] : undefined));
  const followed = useRef<string | null>(null);
  useEffect(() => {
    if (selected === null) {
      followed.current = null;
      return;
    }
    if (followed.current === selected || !selectedFolder) return;
    followed.current = selected;
    meetingSpaceStore.getState().setSelectedDirectoryFilter(selectedFolder);
  }, [selected, selectedFolder]);

  // A folder chosen as the directory: its sessions that the list lacks are fetched.
  const filter = meetingSpaceStore((s) => s.selectedDirectoryFilter);
  const isFolder = meetingSpaceStore((s) => s.spaces.some((sp) => sp.id === filter));
  useEffect(() => {
    if (isFolder) void meetingSpaceStore.getState().ensureFolderSessionsLoaded(filter);
  }, [filter, isFolder]);
}
