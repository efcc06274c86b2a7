import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../../api";
import type { SamplePrompt } from "../../catalogue";
import type { CompanionFlags } from "../../types";
import { visiblePrompts, type Banner } from "../logic";
import type { RunWithStatus } from "../status";
import { Button, Card, PlainButton } from "../ui";
import { BinIcon, CheckIcon, ClipboardIcon, SlidersIcon, WrenchIcon } from "../icons";

/** Height of a collapsed prompt; a prompt up to 4 pixels taller is shown whole. */
export const promptCollapsedHeight = 132;

/** How long a copied prompt keeps its check mark. */
const copiedMarkMs = 2000;

/**
 * The prompt copied last, held by the wizard, and the handler a prompt card reports a copy
 * to: a copy marks the prompt for a while, and either outcome shows in the banner.
 */
export function useCopiedPrompt(setBanner: (banner: Banner) => void) {
  const [copiedPrompt, setCopiedPrompt] = useState<string | null>(null);
  const onCopied = useCallback(
    (id: string | null) => {
      if (id === null) {
        setBanner({ kind: "error", message: "Could not copy to clipboard. Select the text and copy manually." });
        return;
      }
      setCopiedPrompt(id);
      setBanner({ kind: "success", message: "Prompt copied to clipboard." });
      window.setTimeout(() => setCopiedPrompt(null), copiedMarkMs);
    },
    [setBanner],
  );
  return { copiedPrompt, onCopied };
}

interface DoneStepProps {
  companions: CompanionFlags;
  busy: boolean;
  runWithStatus: RunWithStatus;
  copiedPrompt: string | null;
  /** Called with the prompt's id after a copy, or with null when the copy failed. */
  onCopied: (id: string | null) => void;
  onManage: () => void;
}

export function DoneStep({ companions, busy, runWithStatus, copiedPrompt, onCopied, onManage }: DoneStepProps) {
  const restart = () =>
    runWithStatus("Restarting Claude Desktop...", async () => {
      await api.restartClaudeDesktop();
      return "Claude Desktop restarted.";
    });
  return (
    <Card className="done">
      <div className="done__panel">
        <div className="done__check" aria-hidden="true">
          ✓
        </div>
        <h2 className="done__title">Setup complete!</h2>
        <p>
          <Button variant="link" disabled={busy} onClick={restart}>
            Restart Claude Desktop
          </Button>{" "}
          to activate MCP connections. Try a sample prompt below, or use the toolbar to manage companions and repair
          your setup.
        </p>
      </div>
      <h3 className="section-label">Sample prompts</h3>
      <div className="prompt-list">
        {visiblePrompts(companions).map((prompt) => (
          <SamplePromptCard key={prompt.id} prompt={prompt} copied={copiedPrompt === prompt.id} onCopied={onCopied} />
        ))}
      </div>
      <FinishToolbar busy={busy} runWithStatus={runWithStatus} onManage={onManage} />
    </Card>
  );
}

interface SamplePromptCardProps {
  prompt: SamplePrompt;
  copied: boolean;
  onCopied: (id: string | null) => void;
}

export function SamplePromptCard({ prompt, copied, onCopied }: SamplePromptCardProps) {
  const [expanded, setExpanded] = useState(false);
  const [overflowing, setOverflowing] = useState(false);
  const text = useRef<HTMLPreElement>(null);

  useLayoutEffect(() => {
    const measure = () => setOverflowing((text.current?.scrollHeight ?? 0) > promptCollapsedHeight + 4);
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);

  const copy = () => {
    // The clipboard may be missing altogether; that counts as a refused write.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(prompt.prompt))
      .then(
        () => onCopied(prompt.id),
        () => onCopied(null),
      );
  };

  const collapsed = overflowing && !expanded;
  return (
    <article className="prompt-card">
      <header className="prompt-card__head">
        <div>
          <h4 className="prompt-card__title">{prompt.title}</h4>
          <p className="prompt-card__subtitle small muted">{prompt.subtitle}</p>
        </div>
        <span className="tooltip-host">
          <button
            type="button"
            className="icon-btn"
            aria-label={copied ? "Copied" : `Copy ${prompt.title} prompt`}
            onClick={copy}
          >
            {copied ? <CheckIcon /> : <ClipboardIcon />}
          </button>
          <span className="tooltip" role="tooltip">
            {copied ? "Copied!" : "Copy to clipboard"}
          </span>
        </span>
      </header>
      <pre
        ref={text}
        className={`prompt-card__text${collapsed ? " prompt-card__text--collapsed" : ""}`}
        style={collapsed ? { maxHeight: promptCollapsedHeight } : undefined}
      >
        {prompt.prompt}
      </pre>
      {overflowing && (
        <button type="button" className="text-btn" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
          {expanded ? "Show Less" : "Show Full Prompt"}
        </button>
      )}
    </article>
  );
}

interface FinishToolbarProps {
  busy: boolean;
  runWithStatus: RunWithStatus;
  onManage: () => void;
}

function ToolbarButton(props: { label: string; danger?: boolean; disabled: boolean; onClick: () => void; icon: ReactNode }) {
  return (
    <span className="tooltip-host">
      <PlainButton
        className={`icon-btn icon-btn--square${props.danger ? " icon-btn--danger" : ""}`}
        aria-label={props.label}
        disabled={props.disabled}
        onClick={props.onClick}
      >
        {props.icon}
      </PlainButton>
      <span className="tooltip" role="tooltip">
        {props.label}
      </span>
    </span>
  );
}

export function FinishToolbar({ busy, runWithStatus, onManage }: FinishToolbarProps) {
  const repair = () =>
    runWithStatus("Repairing installation...", async () => {
      await api.repairInstallation();
      return "Installation repaired.";
    });
  const uninstall = () => {
    const confirmed = window.confirm(
      "Remove all Tavrin-managed MCP entries from Claude Desktop config? Other MCP servers will not be changed.",
    );
    if (!confirmed) return;
    void runWithStatus("Removing managed MCP entries...", async () => {
      await api.removeManagedEntries();
      return "Managed MCP entries removed. Restart Claude Desktop.";
    });
  };
  return (
    <div className="finish-toolbar" role="toolbar" aria-label="Setup actions">
      <ToolbarButton label="Manage companions" disabled={busy} onClick={onManage} icon={<SlidersIcon />} />
      <ToolbarButton label="Repair installation" disabled={busy} onClick={repair} icon={<WrenchIcon />} />
      <ToolbarButton label="Uninstall managed MCP entries" danger disabled={busy} onClick={uninstall} icon={<BinIcon />} />
    </div>
  );
}
