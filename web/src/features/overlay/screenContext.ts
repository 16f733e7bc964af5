// The screen context of an assistance request: the local model describes the
// screenshot; an unchanged screen (same sha256) is not analysed twice.
import { invoke } from '../../bridge';

export interface ScreenContext {
  imageHash: string;
  screenType: string;
  relevanceScore: number;
  summary: string;
  keyItems: unknown[];
  claimsOrNumbers: unknown[];
  needsFactCheck: boolean;
}

export const SCREEN_CONTEXT_INSTRUCTION = [
  'Analyze this screenshot for a meeting assistant. Return JSON only:',
  '{',
  '  "is_relevant": true/false,',
  '  "screen_type": "slide|spreadsheet|document|code|browser|chat|desktop|other",',
  '  "summary": "2-3 sentence summary",',
  '  "key_items": ["item1", "item2"],',
  '  "claims_or_numbers": ["specific numbers or claims"],',
  '  "needs_fact_check": true/false',
  '}',
].join('\n');

let lastSha = '';
let lastContext: ScreenContext | null = null;

export function clearScreenContextCache(): void {
  lastSha = '';
  lastContext = null;
}

export async function isSidecarReady(): Promise<boolean> {
  try {
    return (await invoke('gemma_sidecar_status')).running === true;
  } catch {
    return false;
  }
}

export async function ensureSidecar(): Promise<boolean> {
  try {
    return (await invoke('ensure_gemma_sidecar')).running === true;
  } catch (e) {
    console.warn('[ScreenContext] ensure_gemma_sidecar failed:', e);
    return false;
  }
}

/** The image part of a chat message holding a screenshot. */
export function imagePart(jpegBase64: string) {
  return { type: 'image_url', image_url: { url: `data:image/jpeg;base64,${jpegBase64}` } };
}

function tryParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** JSON in a model's text: whole, else from the first "{" to the last "}", else "[" to "]"; fences dropped. */
export function extractJson(raw: string): unknown {
  let text = raw;
  if (text.trimStart().startsWith('```')) text = text.split('\n').filter((l) => !l.trimStart().startsWith('```')).join('\n');
  const whole = tryParse(text);
  if (whole !== undefined) return whole;
  for (const [open, close] of [['{', '}'], ['[', ']']]) {
    const a = text.indexOf(open);
    const b = text.lastIndexOf(close);
    if (a >= 0 && b > a) {
      const v = tryParse(text.slice(a, b + 1));
      if (v !== undefined) return v;
    }
  }
  return undefined;
}

const MARKER = /^(answer|回答|結果|final answer|出力)\s*[:：]?\s*$/i;
const DASHES = /^\s*-{3,}\s*$/;
const THINKING = /^(thinking|思考|let me|here's my|step\s*\d)/i;

function afterLine(lines: string[], match: (l: string) => boolean): string | null {
  const at = lines.findIndex((l, i) => i > 0 && match(l.trim()));
  if (at < 0) return null;
  const rest = lines.slice(at + 1).join('\n').trim();
  return rest.length > 10 ? rest : null;
}

/** The answer part of a model's reasoning text, or null when there is no text. */
export function answerPart(reasoning: string): string | null {
  const text = reasoning.trim();
  if (text === '') return null;
  const lines = text.split('\n');
  const marked = afterLine(lines, (l) => MARKER.test(l)) ?? afterLine(lines, (l) => DASHES.test(l));
  if (marked !== null) return marked;
  const paragraphs = text.split(/\n\s*\n/);
  if (paragraphs.length >= 2) {
    const kept: string[] = [];
    for (let i = paragraphs.length - 1; i >= 0 && kept.length < 3; i--) {
      const p = paragraphs[i].trim();
      if (p === '') continue;
      if (THINKING.test(p)) break;
      kept.unshift(p);
    }
    const joined = kept.join('\n\n');
    if (joined.length > 10) return joined;
  }
  return text.length <= 2000 ? text : text.slice(-1500);
}

const isRelevanceJson = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && 'is_relevant' in v;

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The context a model's answer gives (undefined: remember the screen as having none). */
export function contextFromAnswer(message: { content?: unknown; reasoning_content?: unknown } | undefined, imageHash: string): ScreenContext | undefined {
  const content = typeof message?.content === 'string' ? message.content : '';
  const reasoning = typeof message?.reasoning_content === 'string' ? message.reasoning_content : '';
  const json = [content, reasoning].map((t) => (t ? extractJson(t) : undefined)).find(isRelevanceJson);
  if (json) {
    if (json.is_relevant !== true) return undefined;
    return {
      imageHash,
      screenType: typeof json.screen_type === 'string' && json.screen_type ? json.screen_type : 'other',
      relevanceScore: 0.9,
      summary: typeof json.summary === 'string' ? json.summary : '',
      keyItems: list(json.key_items),
      claimsOrNumbers: list(json.claims_or_numbers),
      needsFactCheck: json.needs_fact_check === true,
    };
  }
  let text = content.trim() || (answerPart(reasoning) ?? '');
  if (text === '') {
    console.warn('[ScreenContext] All extraction strategies failed');
    return undefined;
  }
  if (text.length > 500) text = `${text.slice(0, 500)}…`;
  console.info('[ScreenContext] JSON parse failed, using text fallback');
  return { imageHash, screenType: 'other', relevanceScore: 0.7, summary: text, keyItems: [], claimsOrNumbers: [], needsFactCheck: false };
}

/** Describes the current screen through the local model; null when it cannot. */
export async function buildScreenContext(): Promise<ScreenContext | null> {
  try {
    if (!(await isSidecarReady()) && !(await ensureSidecar())) return null;
    const shot = await invoke('capture_screen');
    if (!shot?.jpegBase64) return null;
    if (shot.sha256 === lastSha && lastContext) {
      console.info('[ScreenContext] Same screen, using cache');
      return lastContext;
    }
    const reply = (await invoke('gemma_sidecar_request', {
      path: '/v1/chat/completions',
      body: {
        model: 'local-gemma',
        messages: [{ role: 'user', content: [imagePart(shot.jpegBase64), { type: 'text', text: SCREEN_CONTEXT_INSTRUCTION }] }],
        temperature: 0.1,
        max_tokens: 400,
        repeat_penalty: 1.3,
        stream: false,
      },
    })) as { choices?: { message?: { content?: unknown; reasoning_content?: unknown } }[] } | null;
    const context = contextFromAnswer(reply?.choices?.[0]?.message, shot.sha256) ?? null;
    lastSha = shot.sha256;
    lastContext = context;
    return context;
  } catch (e) {
    console.warn('[ScreenContext] Failed:', e);
    return null;
  }
}
