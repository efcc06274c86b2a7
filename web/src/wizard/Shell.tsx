import { useLayoutEffect, useRef, type ReactNode } from "react";
import { wizardSteps } from "./flow";
import { Button, StepDots } from "./ui";

interface ShellProps {
  step: number;
  banner?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
}

/** The frame every step shares: header, scrolling main area, optional footer. */
export function Shell({ step, banner, footer, children }: ShellProps) {
  const subtitle = wizardSteps[step]?.subtitle;
  const main = useRef<HTMLElement>(null);
  // Each step opens at the top of the main area, whatever the step before was scrolled to.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [step]);
  return (
    <div className="shell">
      <header className="shell__header">
        <img className="shell__logo" src="/logo.png" alt="" width={44} height={44} />
        <div className="shell__titles">
          <h1 className="shell__title">Quorvel Tavrin</h1>
          {subtitle && <p className="shell__subtitle">{subtitle}</p>}
        </div>
      </header>
      <main className="shell__main" ref={main}>
        {banner}
        {children}
      </main>
      {footer && <footer className="shell__footer">{footer}</footer>}
    </div>
  );
}

interface StepFooterProps {
  step: number;
  busy: boolean;
  onBack: () => void;
  onNext: () => void;
}

/** The footer's three columns: "Back" after the first step, the step dots, the primary button. */
export function StepFooter({ step, busy, onBack, onNext }: StepFooterProps) {
  return (
    <>
      <div className="shell__footer-start">
        {step > 0 && (
          <Button variant="ghost" disabled={busy} onClick={onBack}>
            Back
          </Button>
        )}
      </div>
      <StepDots step={step} total={wizardSteps.length} />
      <div className="shell__footer-end">
        <Button variant="primary" disabled={busy} onClick={onNext}>
          {wizardSteps[step]?.primaryLabel}
        </Button>
      </div>
    </>
  );
}
