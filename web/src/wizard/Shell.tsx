import type { ReactNode } from "react";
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
  return (
    <div className="shell">
      <header className="shell__header">
        <img className="shell__logo" src="/logo.png" alt="" width={44} height={44} />
        <div className="shell__titles">
          <h1 className="shell__title">Quorvel Tavrin</h1>
          {subtitle && <p className="shell__subtitle">{subtitle}</p>}
        </div>
      </header>
      <main className="shell__main">
        {banner}
        {children}
      </main>
      {footer && <footer className="shell__footer">{footer}</footer>}
    </div>
  );
}
