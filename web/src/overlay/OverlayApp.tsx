/** The overlay window's application; its screens are not part of this build yet. */
export function OverlayApp() {
  return <div data-testid="overlay-app" className="h-screen w-screen" />;
}
