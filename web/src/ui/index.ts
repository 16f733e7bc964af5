// Widgets shared by several features.
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { EmptyState, type EmptyStateProps } from './EmptyState';
export { ErrorBanner, type ErrorBannerProps } from './ErrorBanner';
export { PageSpinner, Spinner, SpinnerIcon, type SpinnerSize } from './Spinner';
