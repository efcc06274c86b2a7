import type { MouseEvent } from "react";
import { catalogueEntry, logoUrl, optionalCompanionIds } from "../../catalogue";
import type { CompanionId, TavrinSettings } from "../../types";
import { Card } from "../ui";

interface CompanionsStepProps {
  settings: TavrinSettings;
  setSettings: (settings: TavrinSettings) => void;
}

// A link opens in a new browsing context; it must not toggle the card it sits on.
const keepFromCard = (event: MouseEvent) => event.stopPropagation();

export function CompanionsStep({ settings, setSettings }: CompanionsStepProps) {
  const toggle = (id: CompanionId) =>
    setSettings({ ...settings, companions: { ...settings.companions, [id]: !settings.companions[id] } });
  return (
    <Card title="Optional companion MCPs">
      <p className="muted">
        Select any integrations you want alongside Quorvel. You can change these later from the success screen.
      </p>
      <div className="companion-list">
        {optionalCompanionIds.map((id) => {
          const entry = catalogueEntry(id);
          const selected = settings.companions[id];
          return (
            <div
              key={id}
              className={`companion-card${selected ? " companion-card--selected" : ""}`}
              onClick={() => toggle(id)}
            >
              <input
                className="companion-card__check"
                type="checkbox"
                checked={selected}
                onChange={() => undefined}
                aria-label={entry.displayName}
              />
              <img className="companion-card__logo" src={logoUrl(entry)} alt="" width={40} height={40} />
              <div className="companion-card__body">
                <h3 className="companion-card__name">{entry.displayName}</h3>
                <p className="companion-card__author small muted">{entry.author}</p>
                <p className="companion-card__description">{entry.description}</p>
                <p className="companion-card__why">
                  <strong>Why add this?</strong> {entry.whyInstall}
                </p>
                <p className="companion-card__links">
                  {entry.sourceLinks.map((link) => (
                    <a key={link.url} href={link.url} target="_blank" rel="noreferrer" onClick={keepFromCard}>
                      {link.label}
                    </a>
                  ))}
                </p>
              </div>
            </div>
          );
        })}
      </div>
    </Card>
  );
}
