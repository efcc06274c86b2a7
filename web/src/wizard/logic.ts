// The wizard's decisions, kept apart from the components that show them.

import { optionalCompanionIds, samplePrompts, type SamplePrompt } from "../catalogue";
import type { CompanionFlags, CompanionId } from "../types";

export type BannerKind = "info" | "success" | "error";
export interface Banner {
  kind: BannerKind;
  message: string;
}

/** Per chosen companion, whether its set-up is complete. */
export type Readiness = Partial<Record<CompanionId, boolean>>;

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
