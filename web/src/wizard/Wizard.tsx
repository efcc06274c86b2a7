import { useState } from "react";
import { api } from "../api";
import { stepNames } from "../catalogue";
import type { VerifyReport } from "../types";
import { Shell } from "./Shell";
import { chosenCompanions, gateError, lastStep, primaryLabel, type Readiness } from "./logic";
import { useProgressBanner, useStatus } from "./status";
import { useStoredSettings } from "./storedSettings";
import { Button, StatusBanner, StepDots } from "./ui";
import { WelcomeStep } from "./steps/WelcomeStep";
import { ClaudeStep, useClaudeStatus } from "./steps/ClaudeStep";
import { CompanionsStep } from "./steps/CompanionsStep";
import { QuorvelStep } from "./steps/QuorvelStep";
import { CompanionSetupStep } from "./steps/CompanionSetup";
import { VerifyStep } from "./steps/VerifyStep";
import { DoneStep, useCopiedPrompt } from "./steps/DoneStep";

/** The set-up wizard: the page's whole state and the frame around the current step. */
export function Wizard() {
  const [step, setStep] = useState(0);
  // The order of the start-up calls: Claude Desktop's status, the selections, the progress events.
  const [claudeStatus, setClaudeStatus] = useClaudeStatus();
  const { settings, setSettings, latest } = useStoredSettings();
  const { busy, banner, setBanner, runWithStatus } = useStatus();
  useProgressBanner(setBanner);
  const [quorvelConnected, setQuorvelConnected] = useState<boolean | null>(null);
  const [readiness, setReadiness] = useState<Readiness>({});
  const [report, setReport] = useState<VerifyReport | null>(null);
  const { copiedPrompt, onCopied } = useCopiedPrompt(setBanner);

  const next = () => {
    const blocked = gateError(step, { claudeStatus, quorvelConnected, companions: settings.companions, readiness, report });
    if (blocked) {
      setBanner({ kind: "error", message: blocked });
      return;
    }
    setBanner(null);
    if (step === 2) {
      void runWithStatus("Saving companion selections...", async () => {
        await api.saveSelections(latest.current);
        setStep(3);
        return "Companion selections saved.";
      });
    } else if (step === 3) {
      void runWithStatus("Saving Quorvel configuration...", async () => {
        await api.saveCompanionConfig();
        setStep(4);
        return "Quorvel MCP configuration saved.";
      });
    } else if (step === 4) {
      void runWithStatus("Saving companion configuration...", async () => {
        if (latest.current.companions.foundry && !(await api.checkFoundryInstalled())) {
          await api.installDependencies(false);
          await api.installFoundryMcp();
        }
        await api.saveCompanionConfig();
        setStep(5);
        return "Companion MCP configuration saved.";
      });
    } else {
      setStep(step + 1);
    }
  };

  const back = () => {
    setBanner(null);
    setStep(step - 1);
  };

  const footer =
    step < lastStep ? (
      <>
        <div className="shell__footer-start">
          {step > 0 && (
            <Button variant="ghost" disabled={busy} onClick={back}>
              Back
            </Button>
          )}
        </div>
        <StepDots step={step} total={stepNames.length} />
        <div className="shell__footer-end">
          <Button variant="primary" disabled={busy} onClick={next}>
            {primaryLabel(step)}
          </Button>
        </div>
      </>
    ) : undefined;

  return (
    <Shell step={step} banner={<StatusBanner banner={banner} busy={busy} />} footer={footer}>
      {step === 0 && <WelcomeStep />}
      {step === 1 && <ClaudeStep status={claudeStatus} onStatus={setClaudeStatus} />}
      {step === 2 && <CompanionsStep settings={settings} setSettings={setSettings} />}
      {step === 3 && (
        <QuorvelStep
          connected={quorvelConnected === true}
          setConnected={setQuorvelConnected}
          busy={busy}
          runWithStatus={runWithStatus}
        />
      )}
      {step === 4 && (
        <CompanionSetupStep
          chosen={chosenCompanions(settings.companions)}
          settings={settings}
          setSettings={setSettings}
          busy={busy}
          runWithStatus={runWithStatus}
          onReadyChange={setReadiness}
        />
      )}
      {step === 5 && <VerifyStep report={report} setReport={setReport} busy={busy} runWithStatus={runWithStatus} />}
      {step === 6 && (
        <DoneStep
          companions={settings.companions}
          busy={busy}
          runWithStatus={runWithStatus}
          copiedPrompt={copiedPrompt}
          onCopied={onCopied}
          onManage={() => {
            setBanner(null);
            setStep(2);
          }}
        />
      )}
    </Shell>
  );
}
