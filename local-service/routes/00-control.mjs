// Test control: GET /__health answers; POST /__control/reset clears every module's
// state through the reset hooks the modules add to app.state.resetHooks.
export function register(app) {
  app.state.resetHooks = [];
  app.route('GET', '/__health', (req, res) => app.send(res, 200, { ok: true }));
  app.route('POST', '/__control/reset', (req, res) => {
    for (const hook of app.state.resetHooks) hook();
    app.send(res, 200, { ok: true });
  });
}
