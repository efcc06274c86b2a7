import { api } from "../../api";
import type { VerifyCheck, VerifyReport } from "../../types";
import type { RunWithStatus } from "../status";
import { Button, Card } from "../ui";

interface VerifyStepProps {
  report: VerifyReport | null;
  setReport: (report: VerifyReport) => void;
  busy: boolean;
  runWithStatus: RunWithStatus;
}

function CheckRow({ check }: { check: VerifyCheck }) {
  const outcome = check.passed ? "pass" : check.blocking ? "fail" : "warn";
  const icon = { pass: "✓", warn: "○", fail: "✗" }[outcome];
  return (
    <li className={`check-row check-row--${outcome}`}>
      <span className="check-row__icon" aria-hidden="true">
        {icon}
      </span>
      <div className="check-row__body">
        <strong className="check-row__label">{check.label}</strong>
        {check.detail && <p className="check-row__detail small muted">{check.detail}</p>}
        {!check.passed && check.fix_hint && <p className="check-row__hint small">{check.fix_hint}</p>}
      </div>
    </li>
  );
}

export function VerifyStep({ report, setReport, busy, runWithStatus }: VerifyStepProps) {
  const verify = async () => {
    const fresh = await api.verifySetup();
    setReport(fresh);
    return fresh.all_passed ? "All checks passed." : "Some checks failed. Review the list below.";
  };
  return (
    <Card
      title="Verification"
      aside={
        <Button disabled={busy} onClick={() => runWithStatus("Running checks...", verify)}>
          Verify Setup
        </Button>
      }
    >
      {report ? (
        <ul className="check-list">
          {report.checks.map((check) => (
            <CheckRow key={check.id} check={check} />
          ))}
        </ul>
      ) : (
        <p className="muted">Click Verify Setup to confirm everything is configured correctly.</p>
      )}
      <div className="button-row">
        <Button
          disabled={busy}
          onClick={() =>
            runWithStatus("Repairing installation...", async () => {
              await api.repairInstallation();
              await verify();
              return "Installation repaired and re-verified.";
            })
          }
        >
          Repair Installation
        </Button>
      </div>
    </Card>
  );
}
