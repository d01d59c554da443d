// @ts-check
// Lint of the pages, run by `npm test`: TypeScript's and Angular's recommended
// rules on the sources and on the templates.
const eslint = require('@eslint/js');
const tseslint = require('typescript-eslint');
const angular = require('angular-eslint');

module.exports = tseslint.config(
  {
    files: ['**/*.ts'],
    extends: [
      eslint.configs.recommended,
      ...tseslint.configs.recommended,
      ...tseslint.configs.stylistic,
      ...angular.configs.tsRecommended,
    ],
    processor: angular.processInlineTemplates,
    rules: {
      // "kelvane" is the prefix of the recording panel's and the avatar's elements.
      '@angular-eslint/directive-selector': ['error', { type: 'attribute', prefix: ['app', 'zv'], style: 'camelCase' }],
      '@angular-eslint/component-selector': [
        'error',
        { type: 'element', prefix: ['app', 'zv', 'kelvane'], style: 'kebab-case' },
      ],
      // A leading underscore marks a parameter a fake takes only for its signature.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['**/*.html'],
    extends: [...angular.configs.templateRecommended],
  },
);
