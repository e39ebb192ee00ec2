// Lint of the page: type-aware TypeScript rules, the rules of hooks, and the import graph kept free of
// cycles and of imports that run up a layer (the layers are drawn in docs/architecture.md).
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Each folder sits on one layer and builds only on the folders named for it, all on lower layers: the
// transport and the shared helpers at the bottom, the page services above them, the views, and at the top
// the assembly that puts the page together. Views never import each other; the assembly hands each what it
// needs from another. A folder missing here fails the lint, so that a new one is given its place.
const SRC = './src';
const HELPERS = ['shell', 'common', 'notice'];
const SERVICES = ['page', 'media', 'analysis', 'folders', 'chrome'];
const VIEWS = ['gallery', 'viewer', 'archive', 'comic', 'filters', 'sidebar', 'settings', 'help', 'titlebar', 'frame'];
const BUILDS_ON = {
  shell: [],
  common: ['shell'],
  notice: ['common', 'shell'],
  page: ['common', 'shell'],
  media: ['page', 'common', 'shell'],
  analysis: ['page', 'common', 'shell'],
  folders: ['analysis', 'page', 'common', 'shell'],
  chrome: ['analysis', 'folders', 'media', 'notice', 'page', 'common', 'shell'],
  ...Object.fromEntries(VIEWS.map((view) => [view, [...SERVICES, ...HELPERS]])),
};
const unplaced = readdirSync(new URL(SRC, import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && entry.name !== 'app' && !(entry.name in BUILDS_ON))
  .map((entry) => entry.name);
if (unplaced.length > 0) throw new Error(`eslint.config.js: give ${unplaced.join(', ')} a layer in BUILDS_ON`);
const LAYER_ZONES = Object.entries(BUILDS_ON).map(([folder, allowed]) => ({
  target: `${SRC}/${folder}`,
  from: SRC,
  except: [`./${folder}`, ...allowed.map((name) => `./${name}`)],
  message: `${folder}/ builds only on ${allowed.length ? allowed.join(', ') : 'nothing else in the page'}.`,
}));

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'coverage/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: {
      globals: { ...globals.browser, ...globals.node },
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { 'react-hooks': reactHooks, import: importPlugin },
    settings: {
      'import/resolver': { typescript: { project: './tsconfig.json' } },
      'import/extensions': ['.ts', '.tsx'],
    },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-restricted-syntax': [
        'error',
        {
          // An effect's arrow with an expression body returns that expression as its clean-up: a value
          // that is not a function (a Promise, say) makes React throw when the effect is torn down.
          selector:
            "CallExpression[callee.name=/^use(Layout)?Effect$/] > ArrowFunctionExpression.arguments:first-child[expression=true][body.type!='ArrowFunctionExpression']",
          message: 'An effect callback takes a block body and returns its clean-up explicitly.',
        },
      ],
      'import/no-cycle': 'error',
      'import/no-restricted-paths': ['error', { zones: LAYER_ZONES }],
    },
  },
  {
    // Tests render the whole assembly around the view they check.
    files: ['**/*.test.{ts,tsx}', '**/testing.{ts,tsx}', '**/pageTesting.tsx'],
    rules: { 'import/no-restricted-paths': 'off' },
  },
  {
    files: ['**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node } },
  },
);
