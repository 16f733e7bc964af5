import { Component, type ReactNode } from 'react';

interface State { error: Error | null }

/** Last line of defence: any render failure outside a section ends here. */
export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };
  static getDerivedStateFromError(error: Error): State {
    return { error };
  }
  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div style={{ padding: 40, color: 'red', fontFamily: 'monospace' }}>
        <h1>App Error</h1>
        <p>{error.message}</p>
        <pre style={{ whiteSpace: 'pre-wrap' }}>{error.stack}</pre>
      </div>
    );
  }
}
