// The memo tab's image notes: the list (loaded when the tab opens, again on
// "photos.updated" for this session and after an image's load error, at most once per
// 5 s), uploads behind pending tiles, and removal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { deleteSessionImage, getSessionImages, uploadSessionImage, type ImageNote } from '../../../api/images';
import { listen } from '../../../bridge';
import { isDropped } from '../../../api/errors';
import { fetchRead } from '../../../api/query';
import { clock } from '../../../lib/clock';
import { random } from '../../../lib/random';
import {
  imageFailureText, isTooLarge, MEMO_TEXTS, planIntake, reloadsGallery, RELOAD_AFTER_ERROR_MS, throttle, tooLargeText, uploadFailedText,
} from '../lib/memo';

export interface PendingUpload {
  localId: string;
  previewUrl: string;
  name: string;
}

export function useMemoImages(sessionId: string) {
  const [images, setImages] = useState<ImageNote[]>([]);
  const [pending, setPending] = useState<PendingUpload[]>([]);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  /** The failure of the last read of the list (null: it was read); the images read before stay. */
  const [listError, setListError] = useState<unknown>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [confirmId, setConfirmId] = useState<string | null>(null);
  // What the limit counts at the moment a batch is sorted, also while another one runs.
  const held = useRef({ images: 0, pending: 0 });
  held.current.images = images.length;
  const alive = useRef(true);
  const latest = useRef(0);
  const previews = useRef(new Set<string>());
  const [errorGate] = useState(() => throttle(RELOAD_AFTER_ERROR_MS));

  const load = useCallback(async () => {
    if (!sessionId || sessionId === 'undefined') return;
    const my = ++latest.current;
    setIsLoading(true);
    setConfirmId(null);
    try {
      const list = await fetchRead(['sessions', sessionId, 'image_notes'], () => getSessionImages(sessionId));
      if (alive.current && my === latest.current) {
        setImages(list);
        setListError(null);
      }
    } catch (e) {
      console.error('[MemoPane] getSessionImages failed:', e);
      if (alive.current && my === latest.current && !isDropped(e)) setListError(e);
    } finally {
      if (alive.current && my === latest.current) setIsLoading(false);
    }
  }, [sessionId]);

  useEffect(() => {
    alive.current = true;
    void load();
    const live = previews.current;
    return () => {
      alive.current = false;
      for (const url of live) URL.revokeObjectURL(url);
      live.clear();
    };
  }, [load]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen('session-event', (e) => {
      if (reloadsGallery(e.payload, sessionId)) void load();
    })
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((e) => console.warn('[MemoPane] listen failed:', e));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [sessionId, load]);

  /** An image failed to load: its signed URL may have expired. */
  const onImageError = useCallback(() => {
    if (errorGate.tryPass(clock.now())) void load();
  }, [errorGate, load]);

  // While the list could not be read, how many images there are (the limit) is not known: nothing is added.
  const listed = useRef(true);
  listed.current = listError === null;
  const addFiles = useCallback(
    async (files: File[]) => {
      if (!listed.current) return;
      const plan = planIntake(files, held.current.images + held.current.pending);
      setError(plan.message);
      for (const file of plan.take) {
        if (isTooLarge(file)) {
          setError(tooLargeText(file.name));
          continue;
        }
        const tile: PendingUpload = { localId: `local-${random.uuid()}`, previewUrl: URL.createObjectURL(file), name: file.name };
        previews.current.add(tile.previewUrl);
        held.current.pending += 1;
        setPending((p) => [...p, tile]);
        try {
          const note = await uploadSessionImage(sessionId, file);
          if (alive.current) setImages((list) => (list.some((i) => i.id === note.id) ? list : [note, ...list]));
        } catch (e) {
          console.error('[MemoPane] uploadSessionImage failed:', e);
          if (alive.current) setError(imageFailureText(e, uploadFailedText(file.name)));
        } finally {
          held.current.pending -= 1;
          URL.revokeObjectURL(tile.previewUrl);
          previews.current.delete(tile.previewUrl);
          if (alive.current) setPending((p) => p.filter((x) => x.localId !== tile.localId));
        }
      }
    },
    [sessionId],
  );

  const confirmDelete = useCallback(async () => {
    const imageId = confirmId;
    if (!imageId) return;
    setDeletingId(imageId);
    try {
      await deleteSessionImage(sessionId, imageId);
      if (alive.current) setImages((list) => list.filter((i) => i.id !== imageId));
    } catch (e) {
      console.error('[MemoPane] deleteSessionImage failed:', e);
      if (alive.current) setError(imageFailureText(e, MEMO_TEXTS.deleteFailed));
    } finally {
      if (alive.current) {
        setDeletingId(null);
        setConfirmId(null);
      }
    }
  }, [sessionId, confirmId]);

  return { images, pending, isLoading, error, listError, reload: load, addFiles, onImageError, deletingId, confirmId, setConfirmId, confirmDelete };
}
