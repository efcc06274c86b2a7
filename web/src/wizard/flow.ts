// The wizard's steps in order: what each one is called, what its primary button says, what
// must hold before that button may leave it, and what it stores on the way out.

import { useState, type RefObject } from "react";
import { api } from "../api";
import type { ClaudeDesktopStatus, CompanionFlags, TavrinSettings, VerifyReport } from "../types";
import { chosenCompanions, type Banner, type Readiness } from "./logic";
import type { RunWithStatus } from "./status";

/** What the gates read: the state the steps leave with the wizard. */
export interface GateState {
  claudeStatus: ClaudeDesktopStatus | null;
  quorvelConnected: boolean | null;
  companions: CompanionFlags;
  readiness: Readiness;
  report: VerifyReport | null;
}

/** The commands a step runs before the next one opens, with the banner's texts around them. */
export interface StepSave {
  startText: string;
  run: (settings: TavrinSettings) => Promise<unknown>;
  answer: string;
}

export interface WizardStep {
  name: string;
  /** The line under the title; none on the Welcome step. */
  subtitle: string | null;
  /** None on the last step, which has no footer. */
  primaryLabel?: string;
  /** The text shown when the primary button may not leave the step yet, or null when it may. */
  gate?: (state: GateState) => string | null;
  /** Absent when the primary button just opens the next step. */
  save?: StepSave;
}

/** With Foundry chosen, its server is installed first when it is not there, so the entry written next can run. */
async function saveCompanionSetup(settings: TavrinSettings) {
  if (settings.companions.foundry && !(await api.checkFoundryInstalled())) {
    await api.installDependencies(false);
    await api.installFoundryMcp();
  }
  await api.saveCompanionConfig();
}

/** The Claude Desktop step's gate text; it goes as soon as a status answer finds Claude Desktop. */
export const claudeRequired = "Claude Desktop must be installed before continuing.";

export const wizardSteps: WizardStep[] = [
  { name: "Welcome", subtitle: null, primaryLabel: "Get Started" },
  {
    name: "Claude Desktop",
    subtitle: "Step 1 · Install Claude Desktop",
    primaryLabel: "Continue",
    gate: (state) => (state.claudeStatus?.installed === true ? null : claudeRequired),
  },
  {
    name: "Companions",
    subtitle: "Step 2 · Choose companion MCPs",
    primaryLabel: "Continue",
    save: {
      startText: "Saving companion selections...",
      run: (settings) => api.saveSelections(settings),
      answer: "Companion selections saved.",
    },
  },
  {
    name: "Quorvel",
    subtitle: "Step 3 · Connect Quorvel",
    primaryLabel: "Save & Continue",
    gate: (state) => (state.quorvelConnected === true ? null : "Connect your Quorvel account before continuing."),
    save: {
      startText: "Saving Quorvel configuration...",
      run: () => api.saveCompanionConfig(),
      answer: "Quorvel MCP configuration saved.",
    },
  },
  {
    name: "Companion setup",
    subtitle: "Step 4 · Set up companions",
    primaryLabel: "Save & Continue",
    gate: (state) =>
      chosenCompanions(state.companions).every((id) => state.readiness[id] === true)
        ? null
        : "Complete setup for each selected companion before continuing.",
    save: {
      startText: "Saving companion configuration...",
      run: saveCompanionSetup,
      answer: "Companion MCP configuration saved.",
    },
  },
  {
    name: "Verify",
    subtitle: "Step 5 · Verify setup",
    primaryLabel: "Finish",
    gate: (state) =>
      state.report?.all_passed === true ? null : "Run verification and ensure all checks pass before finishing.",
  },
  { name: "Done", subtitle: "You're all set!" },
];

export const lastStep = wizardSteps.length - 1;

/** The text shown when the primary button may not leave `step`, or null when it may. */
export function gateError(step: number, state: GateState): string | null {
  return wizardSteps[step]?.gate?.(state) ?? null;
}

interface NavigationDeps {
  setBanner: (banner: Banner | null) => void;
  runWithStatus: RunWithStatus;
  /** The settings a step's save sends. */
  latest: RefObject<TavrinSettings>;
}

/**
 * The step shown and the moves between steps. `next` goes forward only through the step's
 * gate, and after its save when it has one; `goTo` (Back, Manage companions) clears the banner
 * and goes straight there.
 */
export function useStepNavigation({ setBanner, runWithStatus, latest }: NavigationDeps) {
  const [step, setStep] = useState(0);
  const goTo = (to: number) => {
    setBanner(null);
    setStep(to);
  };
  const next = (state: GateState) => {
    const blocked = gateError(step, state);
    if (blocked) {
      setBanner({ kind: "error", message: blocked });
      return;
    }
    setBanner(null);
    const save = wizardSteps[step]?.save;
    if (!save) {
      setStep(step + 1);
      return;
    }
    void runWithStatus(save.startText, async () => {
      await save.run(latest.current);
      setStep(step + 1);
      return save.answer;
    });
  };
  return { step, goTo, next };
}
