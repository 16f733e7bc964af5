import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { SpinnerIcon } from './Spinner';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'destructive';
export type ButtonSize = 'small' | 'medium' | 'large';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  leadingIcon?: ReactNode;
  trailingIcon?: ReactNode;
  fullWidth?: boolean;
  /** Shows a spinner in place of the leading icon; the button is busy and disabled meanwhile. */
  loading?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

const VARIANT: Record<ButtonVariant, string> = {
  primary: 'bg-teal text-white hover:bg-teal-dark',
  secondary: 'border border-border-medium bg-bg-card text-text-primary hover:bg-bg-secondary',
  ghost: 'bg-transparent text-text-secondary hover:bg-text-primary/5 hover:text-text-primary',
  destructive: 'bg-error text-white hover:brightness-95',
};

// Heights 32, 40 and 48 pixels.
const SIZE: Record<ButtonSize, string> = {
  small: 'h-8 gap-1.5 px-3 text-ds-sm rounded-ds-sm',
  medium: 'h-10 gap-2 px-4 text-ds-base rounded-btn',
  large: 'h-12 gap-2 px-5 text-ds-base rounded-btn',
};

// Icons given by the caller take the size of the button's spinner.
const ICON: Record<ButtonSize, string> = { small: 'h-3.5 w-3.5', medium: 'h-4 w-4', large: 'h-5 w-5' };
const ICON_SLOT: Record<ButtonSize, string> = {
  small: '[&>svg]:h-3.5 [&>svg]:w-3.5',
  medium: '[&>svg]:h-4 [&>svg]:w-4',
  large: '[&>svg]:h-5 [&>svg]:w-5',
};

export function Button({
  variant = 'primary',
  size = 'medium',
  leadingIcon,
  trailingIcon,
  fullWidth = false,
  loading = false,
  disabled,
  type = 'button',
  className = '',
  children,
  ...rest
}: ButtonProps) {
  const lead = loading ? <SpinnerIcon className={ICON[size]} /> : leadingIcon;
  return (
    <button
      type={type}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      data-variant={variant}
      data-size={size}
      className={`inline-flex flex-none items-center justify-center font-medium transition-colors focus-visible:shadow-[var(--focus-ring)] focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50 ${VARIANT[variant]} ${SIZE[size]} ${fullWidth ? 'w-full' : ''} ${className}`}
      {...rest}
    >
      {lead && <span className={`flex items-center ${ICON_SLOT[size]}`}>{lead}</span>}
      {children}
      {trailingIcon && <span className={`flex items-center ${ICON_SLOT[size]}`}>{trailingIcon}</span>}
    </button>
  );
}
