import { api } from "../api";
import type { AuthStatus } from "../types";

/**
 * A browser sign-in to a hosted MCP server: makes sure the private runtime is there, runs
 * the sign-in, and answers whether the live check now finds it connected.
 */
export async function hostedSignIn(run: () => Promise<unknown>, check: () => Promise<AuthStatus>): Promise<boolean> {
  await api.installDependencies(false);
  await run();
  const [connected] = await check();
  return connected;
}
