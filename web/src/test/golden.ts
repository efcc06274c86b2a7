// The golden answers: what the native side writes, kept in golden-answers.json beside this
// file. The C++ tests fail when the code writes anything else (tests/page_contract_test.cpp
// says how to write the file anew); the page's tests answer its calls from it and check the
// command client and the defaults against it. The file holds the dispatcher's command names,
// one example of every record's JSON form, and the default settings.
//
// The type checks below fail when the file and types.ts disagree: a record the page reads
// with a missing field or a field of another type, or a field the page does not know of.
import fixture from "./golden-answers.json";
import type {
  AuthStatus,
  ClaudeDesktopStatus,
  ConfigWriteResult,
  DependencyInstallResult,
  DependencyStatus,
  FoundryDataStatus,
  FoundryServerInstall,
  LogTail,
  ObsidianVault,
  SystemInfo,
  TavrinSettings,
  VerifyReport,
} from "../types";

export interface GoldenAnswers {
  /** The names of the dispatcher's table, in its order. */
  commands: string[];
  default_settings: TavrinSettings;
  /** A record with every companion chosen and every optional field given. */
  settings: TavrinSettings;
  claude_desktop_status: ClaudeDesktopStatus;
  system_info: SystemInfo;
  dependency_status: DependencyStatus;
  dependency_install_result: DependencyInstallResult;
  config_write_result: ConfigWriteResult;
  obsidian_vaults: ObsidianVault[];
  verify_report: VerifyReport;
  log_tail: LogTail;
  auth_status: AuthStatus;
  foundry_data_status: FoundryDataStatus;
  foundry_server_install: FoundryServerInstall;
}

/** A type as a JSON import gives it: a pair becomes an array of its element types. */
type AsImported<T> = T extends readonly (infer E)[]
  ? AsImported<E>[]
  : T extends object
    ? { [K in keyof T]: AsImported<T[K]> }
    : T;

type Defined<T> = Exclude<T, null | undefined>;
type ElementOf<T> = Defined<T> extends readonly (infer E)[] ? E : never;

/** The places of the keys of `Found` that the page's type `Known` lacks, or never. */
type UnknownKeys<Found, Known, At extends string> = Found extends readonly (infer E)[]
  ? UnknownKeys<E, ElementOf<Known>, `${At}[]`>
  : Found extends object
    ? {
        [K in keyof Found & string]: K extends keyof Defined<Known>
          ? UnknownKeys<Found[K], Defined<Known>[K], `${At}.${K}`>
          : `${At}.${K}`;
      }[keyof Found & string]
    : never;

/** An error here names a key of golden-answers.json that types.ts lacks. */
export type NoKeyUnknownToThePage<Unknown extends never = UnknownKeys<typeof fixture, GoldenAnswers, "golden">> = Unknown;

function frozen<T>(value: T): T {
  if (value !== null && typeof value === "object") {
    for (const member of Object.values(value)) frozen(member);
    Object.freeze(value);
  }
  return value;
}

/** The golden answers, read-only: a test that needs a variant spreads a copy. */
export const golden: GoldenAnswers = frozen(fixture satisfies AsImported<GoldenAnswers>) as unknown as GoldenAnswers;
