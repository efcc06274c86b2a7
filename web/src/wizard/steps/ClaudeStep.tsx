import { useCallback, useState, type Dispatch, type SetStateAction } from "react";
import { api } from "../../api";
import { claudeDownloadShortAddress } from "../../constants";
import type { ClaudeDesktopStatus } from "../../types";
import { useAnswerAtStart } from "../answerAtStart";
import { claudeRequired } from "../flow";
import type { Banner } from "../logic";
import { Badge, Button, Card } from "../ui";

interface ClaudeStepProps {
  status: ClaudeDesktopStatus | null;
  onStatus: (status: ClaudeDesktopStatus) => void;
}

// These controls report nothing: a failed call leaves the step as it is.
const openDownload = () => void api.openClaudeDownload().catch(() => undefined);

/**
 * Claude Desktop's status, asked for once when the wizard starts; "Check Again" replaces it.
 * An answer that finds Claude Desktop installed takes away the banner saying it must be.
 */
export function useClaudeStatus(setBanner: Dispatch<SetStateAction<Banner | null>>) {
  const [status, setStatus] = useState<ClaudeDesktopStatus | null>(null);
  const store = useCallback(
    (answer: ClaudeDesktopStatus) => {
      setStatus(answer);
      if (answer.installed === true) {
        setBanner((banner) => (banner?.kind === "error" && banner.message === claudeRequired ? null : banner));
      }
    },
    [setBanner],
  );
  useAnswerAtStart(api.checkClaudeDesktop, store);
  return [status, store] as const;
}

export function ClaudeStep({ status, onStatus }: ClaudeStepProps) {
  const installed = status?.installed === true;
  const checkAgain = () => void api.checkClaudeDesktop().then(onStatus, () => undefined);
  return (
    <Card
      title="Claude Desktop"
      aside={installed ? <Badge tone="success">Found</Badge> : <Badge tone="warning">Not found</Badge>}
    >
      {installed ? (
        <p>Claude Desktop was found on this computer.</p>
      ) : (
        <>
          <p>We couldn't detect Claude Desktop on this computer. Tavrin needs it to connect your MCP servers.</p>
          <p>
            Download and install from{" "}
            <Button variant="link" onClick={openDownload}>
              {claudeDownloadShortAddress}
            </Button>
            , then click <strong>Check Again</strong> below.
          </p>
        </>
      )}
      {status?.config_path && <p className="small muted">Config: {status.config_path}</p>}
      {!installed && (
        <div className="button-row">
          <Button variant="secondary" onClick={openDownload}>
            Download Claude Desktop
          </Button>
          <Button variant="ghost" onClick={checkAgain}>
            Check Again
          </Button>
        </div>
      )}
    </Card>
  );
}
