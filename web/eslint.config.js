// Lint rules of the page: ESLint's and TypeScript's recommended sets and the React hooks
// rules (exhaustive-deps among them). `npm test` runs it with no warning allowed.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig([
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
  },
  { files: ["tools/**", "*.config.{js,ts}"], languageOptions: { globals: globals.node } },
]);
