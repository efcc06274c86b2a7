import type { ReactNode } from "react";
import { catalogueEntry, logoUrl, type CompanionEntry } from "../../catalogue";
import { Card, Disclaimer } from "../ui";

const welcomeItems: { id: CompanionEntry["id"]; text: ReactNode }[] = [
  {
    id: "quorvel",
    text: (
      <>
        ask Claude with live access to your campaign via MCP; build session handouts, timelines, and recap docs as{" "}
        <strong>Artifacts</strong> in Claude's side panel; and keep every update anchored in your source-of-truth
        campaign record
      </>
    ),
  },
  {
    id: "notebooklm",
    text: "turn Quorvel session notes into podcast-style recaps, player briefings, audio overviews, and infographics of factions, locations, and key story beats",
  },
  {
    id: "foundry",
    text: "draft quests and NPCs from Quorvel context, search compendiums, and push new content into your live world",
  },
  {
    id: "notion",
    text: "publish session summaries and wiki pages from Quorvel so player-facing docs stay aligned with the table",
  },
  {
    id: "obsidian",
    text: "search and update vault notes grounded in your Quorvel history — session write-ups, handouts, and GM references",
  },
];

export function WelcomeStep() {
  return (
    <>
      <Card className="welcome">
        <h2 className="welcome__lead">
          <strong>Connect Claude to your TTRPG stack</strong>
        </h2>
        <p>
          <strong>Quorvel is your campaign's source of truth</strong> — sessions, characters, timelines, and continuity
          in one place. Tavrin wires Claude Desktop to Quorvel first, then optional companions that read from and write
          back into that shared campaign data.
        </p>
        <p>With everything connected, you can ask Claude to:</p>
        <ul className="welcome__list">
          {welcomeItems.map((item) => {
            const entry = catalogueEntry(item.id);
            return (
              <li key={item.id} className="welcome__item">
                <img className="welcome__logo" src={logoUrl(entry)} alt="" width={24} height={24} />
                <span>
                  <strong>{entry.displayName}</strong> — {item.text}
                </span>
              </li>
            );
          })}
        </ul>
      </Card>
      <Disclaimer>
        Some companion MCPs are community-built and unofficial. MCP tools can include <strong>write</strong> actions
        that create, edit, or delete content in the connected app — Foundry worlds, Notion pages, Obsidian vaults, and
        similar. Review what Claude is about to change before approving a tool call.
      </Disclaimer>
    </>
  );
}
