import { useLayoutEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { wizardSteps } from "./flow";
import { Button, StepDots } from "./ui";

/**
 * How long the footer's buttons stay deaf after the step changes. The new step's buttons stand
 * where the old ones were, so a second click or Enter meant for the old step would press them.
 */
export const stepSettleMs = 400;

interface ShellProps {
  step: number;
  banner?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
}

/**
 * The frame every step shares: header, scrolling main area, optional footer. One activation of a
 * footer button changes the step once: the second click of a double-click, and any click in the
 * footer shortly after the step changed, do nothing.
 */
export function Shell({ step, banner, footer, children }: ShellProps) {
  const subtitle = wizardSteps[step]?.subtitle;
  const main = useRef<HTMLElement>(null);
  const shownStep = useRef(step);
  const shownAt = useRef(Number.NEGATIVE_INFINITY);
  useLayoutEffect(() => {
    const area = main.current;
    if (!area) return;
    // Each step opens at the top of the main area, whatever the step before was scrolled to.
    area.scrollTop = 0;
    if (shownStep.current === step) return;
    shownStep.current = step;
    shownAt.current = performance.now();
    // The focus goes to the new step's heading: a second Enter then presses nothing, and a
    // screen reader says which step opened.
    const heading = area.querySelector<HTMLElement>("h2") ?? area;
    heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
  }, [step]);
  const tooSoon = (event: MouseEvent) =>
    event.detail >= 2 || performance.now() - shownAt.current < stepSettleMs;
  // A press that comes too soon does not even take the focus from the new step's heading.
  const ignorePress = (event: MouseEvent) => {
    if (tooSoon(event)) event.preventDefault();
  };
  const ignoreClick = (event: MouseEvent) => {
    if (!tooSoon(event)) return;
    event.preventDefault();
    event.stopPropagation();
  };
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
      {footer && (
        <footer className="shell__footer" onMouseDownCapture={ignorePress} onClickCapture={ignoreClick}>
          {footer}
        </footer>
      )}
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
