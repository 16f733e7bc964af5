// Cloud speech stream: /ws/stream/{id}?token=. Says {"event":"connected"} and keeps
// what the client sends (store.sockets.frames). The WebSocket script of kind "stream"
// applies on connect; with its `echoStop` a {"event":"stop"} message is answered
// with {"event":"done"}.
export default {
  name: 'speech-stream',

  mount(r) {
    r.ws('/ws/stream/{id}', (ws, c) => {
      ws.on('message', (data, isBinary) => {
        if (isBinary || !c.script.echoStop) return;
        try {
          if (JSON.parse(data.toString('utf8')).event === 'stop') ws.send(JSON.stringify({ event: 'done' }));
        } catch { /* not JSON */ }
      });
      ws.send(JSON.stringify({ event: 'connected' }));
    }, { kind: 'stream' });
  },
};
