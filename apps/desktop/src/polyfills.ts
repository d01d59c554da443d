/**
 * Loaded before the application script in every window. Change detection is
 * zoneless, so nothing has to patch the browser's APIs here; add a polyfill
 * only when a webview the pages run in lacks a feature they use.
 */
export {};
