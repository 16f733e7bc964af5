import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import './styles/index.css';
import { decideRole, makeDocumentTransparent } from './role';
import { applyApiEnvironment, currentApiEnvironment } from './api/environment';
import { AppErrorBoundary } from './AppErrorBoundary';
import { AppRoutes } from './screens/AppRoutes';
import { OverlayApp } from './features/overlay/OverlayApp';
import { watchSystemTheme } from './stores/themeStore';

const role = decideRole();
void applyApiEnvironment(currentApiEnvironment());
if (role === 'overlay') makeDocumentTransparent();
else watchSystemTheme();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppErrorBoundary>
      {role === 'overlay' ? (
        <OverlayApp />
      ) : (
        <BrowserRouter>
          <AppRoutes />
        </BrowserRouter>
      )}
    </AppErrorBoundary>
  </StrictMode>,
);
