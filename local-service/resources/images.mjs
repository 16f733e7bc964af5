// Image notes of a session: prepare (a signed upload URL), PUT the bytes there, commit;
// list and remove. Changes tell the session's listeners ("photos.updated").
import { newId, notify, nowIso, withSession } from '../lib/records.mjs';
import { mediaUrl, uploadUrl } from '../lib/storage.mjs';

export default {
  name: 'images',

  mount(r, svc) {
    const { store } = svc;
    const imagesOf = (s) => (store.table('images')[s.id] ??= []);
    const keyOf = (s, img) => `images/${s.id}/${img.id}`;
    const owned = (fn) => withSession(store, fn, { manage: true });

    r.get('/sessions/{id}/image_notes', withSession(store, (c, s) =>
      [200, { images: imagesOf(s).filter((i) => i.committed).map((i) => ({ ...i, url: mediaUrl(c.origin, keyOf(s, i)) })) }]));
    r.post('/sessions/{id}/images:prepare', owned((c, s) => {
      const contentType = c.body?.contentType ?? 'image/png';
      const img = { id: newId(), localId: c.body?.localId ?? null, contentType, committed: false };
      img.imageId = img.id;
      imagesOf(s).push(img);
      store.save();
      return [200, { uploadUrl: uploadUrl(store, c.origin, keyOf(s, img)), headers: { 'Content-Type': contentType }, imageId: img.id }];
    }));
    r.post('/sessions/{id}/images:commit', owned((c, s) => {
      const img = imagesOf(s).find((i) => i.id === c.body?.imageId);
      if (!img) return [404, { error: 'image not found' }];
      if (!store.blobs.has(keyOf(s, img))) return [409, { error: 'nothing uploaded' }];
      Object.assign(img, { committed: true, createdAt: nowIso() });
      store.save();
      notify(svc, s.id, 'photos.updated');
      return [200, { ...img, url: mediaUrl(c.origin, keyOf(s, img)) }];
    }));
    r.delete('/sessions/{id}/images/{image}', owned((c, s) => {
      const list = imagesOf(s);
      const i = list.findIndex((x) => x.id === c.params.image);
      if (i < 0) return [404, { error: 'image not found' }];
      const [img] = list.splice(i, 1);
      store.deleteBlob(keyOf(s, img));
      store.save();
      notify(svc, s.id, 'photos.updated');
      return [200, { ok: true }];
    }));
  },
};
