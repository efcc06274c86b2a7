import { useState } from "react";
import type { VerifyReport } from "../types";
import { lastStep, useStepNavigation } from "./flow";
import { Shell, StepFooter } from "./Shell";
import type { Readiness } from "./logic";
import { useProgressBanner, useStatus } from "./status";
import { useStoredSettings } from "./storedSettings";
import { StatusBanner } from "./ui";
import { WelcomeStep } from "./steps/WelcomeStep";
import { ClaudeStep, useClaudeStatus } from "./steps/ClaudeStep";
import { CompanionsStep } from "./steps/CompanionsStep";
import { QuorvelStep } from "./steps/QuorvelStep";
import { CompanionSetupStep } from "./steps/CompanionSetup";
import { VerifyStep } from "./steps/VerifyStep";
import { DoneStep, useCopiedPrompt } from "./steps/DoneStep";

/**
 * The set-up wizard: the frame around the current step, the settings and the banner every step
 * shares, and what a step must keep once it is left (its gate reads it, or it shows it again).
 */
export function Wizard() {
  const { busy, banner, setBanner, runWithStatus } = useStatus();
  // The order of the start-up calls: Claude Desktop's status, the selections, the progress events.
  const [claudeStatus, setClaudeStatus] = useClaudeStatus(setBanner);
  const { settings, setSettings, replaceSettings, latest } = useStoredSettings();
  useProgressBanner(setBanner);
  const { step, goTo, next } = useStepNavigation({ setBanner, runWithStatus, latest });

  const [quorvelConnected, setQuorvelConnected] = useState<boolean | null>(null);
  const [readiness, setReadiness] = useState<Readiness>({});
  const [report, setReport] = useState<VerifyReport | null>(null);
  const { copiedPrompt, onCopied } = useCopiedPrompt(setBanner);

  const onNext = () => next({ claudeStatus, quorvelConnected, companions: settings.companions, readiness, report });
  const actions = { busy, runWithStatus };
  return (
    <Shell
      step={step}
      banner={<StatusBanner banner={banner} busy={busy} />}
      footer={
        step < lastStep ? <StepFooter step={step} busy={busy} onBack={() => goTo(step - 1)} onNext={onNext} /> : undefined
      }
    >
      {step === 0 && <WelcomeStep />}
      {step === 1 && <ClaudeStep status={claudeStatus} onStatus={setClaudeStatus} />}
      {step === 2 && <CompanionsStep settings={settings} setSettings={setSettings} />}
      {step === 3 && (
        <QuorvelStep connected={quorvelConnected === true} setConnected={setQuorvelConnected} {...actions} />
      )}
      {step === 4 && (
        <CompanionSetupStep
          settings={settings}
          replaceSettings={replaceSettings}
          latest={latest}
          onReadyChange={setReadiness}
          {...actions}
        />
      )}
      {step === 5 && <VerifyStep report={report} setReport={setReport} {...actions} />}
      {step === 6 && (
        <DoneStep
          companions={settings.companions}
          copiedPrompt={copiedPrompt}
          onCopied={onCopied}
          onManage={() => goTo(2)}
          {...actions}
        />
      )}
    </Shell>
  );
}
