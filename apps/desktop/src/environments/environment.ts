/**
 * Values built into the page script. `api_url` and `app_url` point at the
 * local stand-in of the web service until the real address is settled.
 */
export const environment = {
  production: true,
  api_ver: 'v1',
  api_url: 'http://127.0.0.1:8787',
  app_url: 'http://127.0.0.1:8787',
  /** Word in the host names of the outside object store that takes the video uploads. */
  upload_host_word: 'mux.com',
  /** When true the pages start no error-reporting client. */
  no_sentry: false,
};

export type Environment = typeof environment;
