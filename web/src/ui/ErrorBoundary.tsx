import { Component, type ErrorInfo, type ReactNode } from 'react';
import { ErrorBanner } from './ErrorBanner';
import { RetryButton } from './ReadFailure';

/** What a section's error screen says: no developer text, which goes to the log. */
export const RENDER_FAILURE_TEXT = '表示中に問題が発生しました。再試行しても直らない場合は、アプリを再起動してください。';

export interface ErrorBoundaryProps {
  /** The part of the window it guards, in the fallback's title ("このセクション", "セッションの表示"). */
  what: string;
  children: ReactNode;
  className?: string;
}

/**
 * Keeps a render failure where it happened: the part it guards shows the failure with
 * "再試行", which draws the part anew; the rest of the window goes on.
 */
export class ErrorBoundary extends Component<ErrorBoundaryProps, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`[ErrorBoundary] ${this.props.what}:`, error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className={this.props.className ?? 'p-6'}>
        <ErrorBanner
          title={`${this.props.what}でエラーが発生しました`}
          message={RENDER_FAILURE_TEXT}
          actions={<RetryButton onRetry={() => this.setState({ error: null })} />}
        />
      </div>
    );
  }
}
