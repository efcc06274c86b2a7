import { useCallback, useEffect, useRef, useState } from "react";
import { api, listen } from "../api";
import { defaultSettings, stepNames } from "../catalogue";
import type { ClaudeDesktopStatus, TavrinSettings, VerifyReport } from "../types";
import { Shell } from "./Shell";
import { chosenCompanions, gateError, lastStep, primaryLabel, type Readiness } from "./logic";
import { useStatus } from "./status";
import { Button, StatusBanner, StepDots } from "./ui";
import { WelcomeStep } from "./steps/WelcomeStep";
import { ClaudeStep } from "./steps/ClaudeStep";
import { CompanionsStep } from "./steps/CompanionsStep";
import { QuorvelStep } from "./steps/QuorvelStep";
import { CompanionSetupStep } from "./steps/CompanionSetup";
import { VerifyStep } from "./steps/VerifyStep";
import { DoneStep } from "./steps/DoneStep";

/** How long a copied prompt keeps its check mark. */
const copiedMarkMs = 2000;

/** The set-up wizard: the page's whole state and the frame around the current step. */
export function Wizard() {
  const [step, setStep] = useState(0);
  const [claudeStatus, setClaudeStatus] = useState<ClaudeDesktopStatus | null>(null);
  const [settings, setSettings] = useState<TavrinSettings>(defaultSettings);
  const [quorvelConnected, setQuorvelConnected] = useState<boolean | null>(null);
  const [readiness, setReadiness] = useState<Readiness>({});
  const [report, setReport] = useState<VerifyReport | null>(null);
  const [copiedPrompt, setCopiedPrompt] = useState<string | null>(null);
  const { busy, banner, setBanner, runWithStatus } = useStatus();

  // Start: Claude Desktop's status, the stored selections, then the progress events.
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    api.checkClaudeDesktop().then(
      (status) => !stopped && setClaudeStatus(status),
      () => undefined,
    );
    api.getSelections().then(
      (stored) => !stopped && setSettings(stored),
      () => undefined,
    );
    listen<string>("install-progress", (payload) => setBanner({ kind: "info", message: String(payload) })).then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      () => undefined,
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, []);

  // Each time the Quorvel step is entered, ask whether the account is connected.
  useEffect(() => {
    if (step !== 3) return;
    api.checkQuorvelOauth().then(
      ([connected]) => setQuorvelConnected(connected),
      () => undefined,
    );
  }, [step]);

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const next = () => {
    const blocked = gateError(step, { claudeStatus, quorvelConnected, companions: settings.companions, readiness, report });
    if (blocked) {
      setBanner({ kind: "error", message: blocked });
      return;
    }
    setBanner(null);
    if (step === 2) {
      void runWithStatus("Saving companion selections...", async () => {
        await api.saveSelections(settingsRef.current);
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
        if (settingsRef.current.companions.foundry && !(await api.checkFoundryInstalled())) {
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

  const copied = useCallback((id: string | null) => {
    if (id === null) {
      setBanner({ kind: "error", message: "Could not copy to clipboard. Select the text and copy manually." });
      return;
    }
    setCopiedPrompt(id);
    setBanner({ kind: "success", message: "Prompt copied to clipboard." });
    window.setTimeout(() => setCopiedPrompt(null), copiedMarkMs);
  }, []);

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
          onCopied={copied}
          onManage={() => {
            setBanner(null);
            setStep(2);
          }}
        />
      )}
    </Shell>
  );
}
