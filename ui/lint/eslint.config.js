// ESLint for the page, run from ui/ (scripts/lint): the recommended JavaScript and TypeScript
// rules and the rules of hooks. Type-aware rules are not on: they take twice the time.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig(
  // native_args.ts is written by a C++ test from the command table.
  { ignores: ['dist/**', 'node_modules/**', 'lint/**', 'tests/fixtures/native_args.ts'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      // A rest pattern leaves out what it names: `const { order, ...filters } = q`.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
);
