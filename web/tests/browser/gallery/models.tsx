// The two model sections of the settings screen on their own, against the test's fake
// native side, until the settings screen places them. Built only into the test page.
import { createRoot } from 'react-dom/client';
import '../../../src/styles/index.css';
import { LocalModelSection } from '../../../src/features/models/components/LocalModelSection';
import { TranslationModelSection } from '../../../src/features/models/components/TranslationModelSection';

createRoot(document.getElementById('root')!).render(
  <div className="min-h-screen bg-bg-primary p-8 text-text-primary">
    <div className="mx-auto flex max-w-2xl flex-col gap-4" data-testid="model-sections">
      <TranslationModelSection />
      <LocalModelSection />
    </div>
  </div>,
);
