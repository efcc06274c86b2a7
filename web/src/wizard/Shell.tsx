import {
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { wizardSteps } from "./flow";
import { Button, StepDots } from "./ui";

/**
 * How long after the step changes a second click at the same place, or a second Enter or Space
 * on the heading that took the focus, is taken as the repeat of the activation that changed it.
 * The new step's controls stand where the old ones were, so such a repeat would press them.
 */
export const stepSettleMs = 400;

/** How far (in CSS pixels, either way) a press may lie from another and still be at the same place. */
export const samePlacePx = 8;

interface Place {
  x: number;
  y: number;
}

const samePlace = (a: Place, b: Place) => Math.abs(a.x - b.x) <= samePlacePx && Math.abs(a.y - b.y) <= samePlacePx;

/** Where Enter and Space are typed rather than pressed. */
function isTextField(target: EventTarget) {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit", "reset"].includes(target.type);
}

/** Gives the focus to the step's heading, so a screen reader says where it is; answers the heading. */
function focusHeading(area: HTMLElement) {
  const heading = area.querySelector<HTMLElement>("h2") ?? area;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
  return heading;
}

/**
 * One activation does one thing, wherever on the step it lands. Ignored, after an activation that
 * changed the step: the second click of its double-click (the double-click began on the step
 * left), a click at its place within `stepSettleMs`, an Enter or Space on the heading that took
 * the focus within `stepSettleMs` (Space would scroll there), and the auto-repeats of the key
 * that changed the step for as long as it is held, wherever the focus has gone. A click
 * elsewhere, or a key on another control (the user tabbed there), is a new activation and is
 * taken at once. An ignored press does not even take the focus from the heading. Answers the
 * main area's ref (each step opens at its top, with the focus on its heading) and the capture
 * handlers for the whole frame.
 */
function useOneActivation(step: number) {
  const main = useRef<HTMLElement>(null);
  const shownStep = useRef(step);
  const shownAt = useRef(Number.NEGATIVE_INFINITY);
  // Where the last press that was taken landed; none once a key was taken after it.
  const lastPress = useRef<Place | null>(null);
  // The place of the activation that changed the step, when it was a press.
  const changedBy = useRef<Place | null>(null);
  // The step shown when the current run of clicks (a double-click's first press) began.
  const runStep = useRef(step);
  // The verdict on the last press, for the click that ends it.
  const pressIgnored = useRef<boolean | null>(null);
  // The heading that took the focus when the step changed.
  const heading = useRef<HTMLElement | null>(null);
  // The Enter or Space last taken, while it is held down.
  const heldKey = useRef<string | null>(null);
  // The key that changed the step, while it is held down.
  const changedByKey = useRef<string | null>(null);

  useLayoutEffect(() => {
    const area = main.current;
    if (!area) return;
    // Each step opens at the top of the main area, whatever the step before was scrolled to.
    area.scrollTop = 0;
    if (shownStep.current === step) return;
    shownStep.current = step;
    shownAt.current = performance.now();
    changedBy.current = lastPress.current;
    changedByKey.current = heldKey.current;
    // A second Enter then presses nothing, and a screen reader says which step opened.
    heading.current = focusHeading(area);
  }, [step]);

  const settling = () => performance.now() - shownAt.current < stepSettleMs;
  const isRepeat = (event: MouseEvent) => {
    if (event.detail >= 2) return runStep.current !== shownStep.current;
    const place = changedBy.current;
    return settling() && place !== null && samePlace(place, { x: event.clientX, y: event.clientY });
  };
  const onMouseDown = (event: MouseEvent) => {
    if (event.detail <= 1) runStep.current = shownStep.current;
    pressIgnored.current = isRepeat(event);
    if (pressIgnored.current) event.preventDefault();
    else lastPress.current = { x: event.clientX, y: event.clientY };
  };
  const onClick = (event: MouseEvent) => {
    // A click of a key or of assistive technology (detail 0) was judged at its key.
    const ignored = event.detail > 0 && (pressIgnored.current ?? isRepeat(event));
    pressIgnored.current = null;
    if (!ignored) return;
    event.preventDefault();
    event.stopPropagation();
  };
  const isKeyRepeat = (event: KeyboardEvent) =>
    (event.repeat && event.key === changedByKey.current) || (settling() && event.target === heading.current);
  const onKeyDown = (event: KeyboardEvent) => {
    if ((event.key !== "Enter" && event.key !== " ") || isTextField(event.target)) return;
    if (isKeyRepeat(event)) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if (event.repeat) return;
    // A new press: whatever changes the step next, the press before did not.
    heldKey.current = event.key;
    changedByKey.current = null;
    lastPress.current = null;
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (event.key === heldKey.current) heldKey.current = null;
    if (event.key === changedByKey.current) changedByKey.current = null;
  };
  return {
    main,
    handlers: {
      onMouseDownCapture: onMouseDown,
      onClickCapture: onClick,
      onKeyDownCapture: onKeyDown,
      onKeyUpCapture: onKeyUp,
    },
  };
}

/**
 * The focus never falls to the document while the page changes under it: when the focused
 * control is taken away (a section that finished, a button row that is no longer needed), the
 * focus goes to the step's heading.
 */
function useFocusKept(frame: RefObject<HTMLElement | null>, main: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const root = frame.current;
    if (!root) return;
    let focused: Element | null = null;
    const onFocusIn = (event: FocusEvent) => (focused = event.target as Element);
    root.addEventListener("focusin", onFocusIn);
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (!focused || (active && active !== document.body)) return;
      if (focused.isConnected && !focused.matches(":disabled")) return;
      if (main.current) focusHeading(main.current);
    });
    observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
    return () => {
      observer.disconnect();
      root.removeEventListener("focusin", onFocusIn);
    };
  }, [frame, main]);
}

interface ShellProps {
  step: number;
  banner?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
}

/** The frame every step shares: header, scrolling main area, optional footer. */
export function Shell({ step, banner, footer, children }: ShellProps) {
  const subtitle = wizardSteps[step]?.subtitle;
  const frame = useRef<HTMLDivElement>(null);
  const { main, handlers } = useOneActivation(step);
  useFocusKept(frame, main);
  return (
    <div className="shell" ref={frame} {...handlers}>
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
