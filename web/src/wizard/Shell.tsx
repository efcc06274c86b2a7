import { useLayoutEffect, useRef, type ReactNode } from "react";
import { stepSubtitles } from "../catalogue";

interface ShellProps {
  step: number;
  banner?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
}

/** The frame every step shares: header, scrolling main area, optional footer. */
export function Shell({ step, banner, footer, children }: ShellProps) {
  const subtitle = stepSubtitles[step];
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
