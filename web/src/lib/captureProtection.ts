/**
 * What the page says where the shell cannot keep the windows out of screen capture
 * (`canHideFromCapture()` of the bridge): the setting is kept, but nothing claims the
 * windows are hidden.
 */
export const CAPTURE_UNSUPPORTED_TEXT = 'このシステムでは、ウィンドウを画面キャプチャから隠すことはできません';
