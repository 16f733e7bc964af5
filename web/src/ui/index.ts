// Widgets shared by several features.
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { ChoiceGroup, type ChoiceGroupProps, type ChoiceKind } from './ChoiceGroup';
export { ConfirmDialog, DELETE_SESSION_TEXTS, type ConfirmDialogProps } from './ConfirmDialog';
export { ContextMenu, type ContextMenuItem, type ContextMenuProps } from './ContextMenu';
export { EmptyState, type EmptyStateProps } from './EmptyState';
export { ErrorBanner, type ErrorBannerProps } from './ErrorBanner';
export { ErrorBoundary, type ErrorBoundaryProps } from './ErrorBoundary';
export { ReadFailure, type ReadFailureProps } from './ReadFailure';
export { HiddenFileInput } from './HiddenFileInput';
export { SearchBox } from './SearchBox';
export { Modal, type ModalProps } from './Modal';
export { SessionCard, type SessionCardProps } from './SessionCard';
export { PageSpinner, Spinner, SpinnerIcon, type SpinnerSize } from './Spinner';
export { MarkdownView, isSafeLink } from './MarkdownView';
export { useDismiss, usePressOutside } from './useDismiss';
export { isEditableTarget, setShellKeys, useLayer, type LayerLevel, type LayerOptions } from './layers';
export { useAppVersion } from './useAppVersion';
export { useGlobalShortcuts } from './useGlobalShortcuts';
