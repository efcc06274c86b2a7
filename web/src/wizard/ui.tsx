// Small building blocks shared by the steps.

import { useEffect, useRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { AlertIcon, InfoIcon } from "./icons";
import type { Banner } from "./logic";

interface CardProps {
  title?: ReactNode;
  aside?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function Card({ title, aside, className, children }: CardProps) {
  return (
    <section className={`card${className ? ` ${className}` : ""}`}>
      {(title || aside) && (
        <div className="card__head">
          {title && <h2 className="card__title">{title}</h2>}
          {aside}
        </div>
      )}
      {children}
    </section>
  );
}

type ButtonVariant = "primary" | "secondary" | "ghost" | "link";

/**
 * Every button of the page. A disabled one is marked so for assistive technology and ignores
 * activation, but keeps the focus: with the `disabled` attribute the engine drops the focus to
 * the document whenever a busy action disables the button just pressed, and a screen reader
 * loses its place.
 */
export function PlainButton({ disabled, onClick, type = "button", ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type={type}
      aria-disabled={disabled ? true : undefined}
      onClick={(event) => {
        if (disabled) event.preventDefault();
        else onClick?.(event);
      }}
      {...rest}
    />
  );
}

export function Button({
  variant = "secondary",
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }) {
  return <PlainButton className={`btn btn--${variant}${className ? ` ${className}` : ""}`} {...rest} />;
}

export type BadgeTone = "success" | "warning" | "neutral";

export function Badge({ tone, children }: { tone: BadgeTone; children: ReactNode }) {
  return <span className={`badge badge--${tone}`}>{children}</span>;
}

export function Spinner() {
  return <span className="spinner" aria-hidden="true" />;
}

/**
 * The banner above each step's content; info banners show the spinner while busy. A new
 * banner is scrolled into view, since the action that caused it may sit far below it.
 */
export function StatusBanner({ banner, busy }: { banner: Banner | null; busy: boolean }) {
  const element = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (banner) element.current?.scrollIntoView({ block: "nearest" });
  }, [banner]);
  if (!banner) return null;
  return (
    <div
      ref={element}
      className={`status-banner status-banner--${banner.kind}`}
      role={banner.kind === "error" ? "alert" : "status"}
    >
      {banner.kind === "info" && busy && <Spinner />}
      <span className="status-banner__message">{banner.message}</span>
    </div>
  );
}

interface ConnectControlProps {
  connected: boolean;
  connectLabel: string;
  connectedLabel: string;
  disconnectLabel: string;
  disabled: boolean;
  onConnect: () => void;
  onDisconnect: () => void;
}

/**
 * A connected badge with a disconnect button, or a connect button. Both are one button element,
 * so the focus stays on it when a connect turns it into the disconnect button and back.
 */
export function ConnectControl(props: ConnectControlProps) {
  const { connected } = props;
  return (
    <div className="connect-control">
      {connected && <Badge tone="success">{props.connectedLabel}</Badge>}
      <Button
        variant={connected ? "ghost" : "primary"}
        disabled={props.disabled}
        onClick={connected ? props.onDisconnect : props.onConnect}
      >
        {connected ? props.disconnectLabel : props.connectLabel}
      </Button>
    </div>
  );
}

export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field__label">{label}</span>
      {children}
      {hint && <span className="field__hint">{hint}</span>}
    </label>
  );
}

export function InfoNotice({ children }: { children: ReactNode }) {
  return (
    <aside className="notice notice--info">
      <InfoIcon />
      <p>{children}</p>
    </aside>
  );
}

export function Disclaimer({ children }: { children: ReactNode }) {
  return (
    <aside className="notice notice--warning">
      <AlertIcon />
      <p>{children}</p>
    </aside>
  );
}

export function StepDots({ step, total }: { step: number; total: number }) {
  return (
    <div className="step-dots" role="img" aria-label={`Step ${step + 1} of ${total}`}>
      {Array.from({ length: total }, (_, index) => (
        <span
          key={index}
          className={`step-dots__dot${index === step ? " step-dots__dot--current" : ""}${
            index < step ? " step-dots__dot--done" : ""
          }`}
        />
      ))}
    </div>
  );
}
