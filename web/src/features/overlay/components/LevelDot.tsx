import { levelDotStyle } from '../lib/level';

const BACKGROUND =
  'radial-gradient(circle at 38% 34%, rgba(112, 232, 206, 0.95) 0%, rgba(46, 205, 176, 0.6) 30%, rgba(217, 142, 63, 0.28) 62%, rgba(255, 255, 255, 0.04) 82%)';

export function LevelDot({ size, level }: { size: number; level: number }) {
  return (
    <span
      data-testid="level-dot"
      aria-hidden
      className="inline-block shrink-0 rounded-full"
      style={{
        width: size,
        height: size,
        background: BACKGROUND,
        transition: 'transform 100ms cubic-bezier(0.2, 0.8, 0.2, 1), box-shadow 100ms cubic-bezier(0.2, 0.8, 0.2, 1)',
        ...levelDotStyle(level),
      }}
    />
  );
}
