// The wizard's decisions, kept apart from the components that show them.

import { optionalCompanionIds, samplePrompts, type SamplePrompt } from "../catalogue";
import type { ClaudeDesktopStatus, CompanionFlags, CompanionId, VerifyReport } from "../types";

export const lastStep = 6;

export type BannerKind = "info" | "success" | "error";
export interface Banner {
  kind: BannerKind;
  message: string;
}

/** Per chosen companion, whether its set-up is complete. */
export type Readiness = Partial<Record<CompanionId, boolean>>;

export interface GateState {
  claudeStatus: ClaudeDesktopStatus | null;
  quorvelConnected: boolean | null;
  companions: CompanionFlags;
  readiness: Readiness;
  report: VerifyReport | null;
}

/** The text shown when the primary button may not leave `step`, or null when it may. */
export function gateError(step: number, state: GateState): string | null {
  switch (step) {
    case 1:
      return state.claudeStatus?.installed === true ? null : "Claude Desktop must be installed before continuing.";
    case 3:
      return state.quorvelConnected === true ? null : "Connect your Quorvel account before continuing.";
    case 4:
      return chosenCompanions(state.companions).every((id) => state.readiness[id] === true)
        ? null
        : "Complete setup for each selected companion before continuing.";
    case 5:
      return state.report?.all_passed === true ? null : "Run verification and ensure all checks pass before finishing.";
    default:
      return null;
  }
}

export function primaryLabel(step: number): string {
  if (step === 0) return "Get Started";
  if (step === 3 || step === 4) return "Save & Continue";
  if (step === 5) return "Finish";
  return "Continue";
}

/** The success banner for an action's answer: the answer itself when it is a non-blank text. */
export function successText(answer: unknown): string {
  return typeof answer === "string" && answer.trim() !== "" ? answer : "Done.";
}

/** The error banner for a rejection: an error object's message, else the value as text. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function chosenCompanions(companions: CompanionFlags): CompanionId[] {
  return optionalCompanionIds.filter((id) => companions[id]);
}

/** The sample prompts whose required companions are all chosen. */
export function visiblePrompts(companions: CompanionFlags): SamplePrompt[] {
  return samplePrompts.filter((prompt) => (prompt.requires ?? []).every((id) => companions[id]));
}
