import { currentApiEnvironment, switchApiEnvironment } from '../../../api/environment';
import { API_ENVIRONMENTS, type ApiEnvironment } from '../../../config';
import { Card } from './Card';

const ENVIRONMENTS = Object.keys(API_ENVIRONMENTS) as ApiEnvironment[];

/** The developer switch of the backend; choosing another one reloads the page. */
export function ApiEnvironmentCard({ onSwitch = switchApiEnvironment }: { onSwitch?: (env: ApiEnvironment) => unknown }) {
  const current = currentApiEnvironment();
  const development = current !== 'production';
  return (
    <Card
      title="API環境"
      testId="settings-api-env"
      tone={development ? 'development' : 'plain'}
      aside={
        development && <span className="rounded-pill bg-[var(--brand-amber)] px-2.5 py-0.5 text-ds-xs font-semibold text-white">開発モード</span>
      }
    >
      <p className="-mt-2 text-ds-xs text-text-secondary">開発者向け設定</p>
      <div className="flex flex-wrap gap-2">
        {ENVIRONMENTS.map((env) => (
          <button
            key={env}
            type="button"
            aria-pressed={env === current}
            onClick={() => env !== current && void onSwitch(env)}
            className={`rounded-btn border px-3 py-1.5 font-numeric text-ds-xs ${
              env === current ? 'border-teal bg-teal-light text-teal-dark' : 'border-border-medium bg-bg-card hover:bg-bg-secondary'
            }`}
          >
            {env === current ? `${env} ✓` : env}
          </button>
        ))}
      </div>
    </Card>
  );
}
