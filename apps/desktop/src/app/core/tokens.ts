import { InjectionToken } from '@angular/core';

import type { Environment } from '../../environments/environment';

/** Production mode flag of the page script. */
export const PROD_MODE = new InjectionToken<boolean>('PROD_MODE');

/** Base of every web service path: the web application's address, "/" and the API version. */
export const API_URL = new InjectionToken<string>('API_URL');

/** The web application's address (sign-in pages, finished guides, workspace pictures). */
export const APP_URL = new InjectionToken<string>('APP_URL');

declare global {
  interface Window {
    /** The service address the core was started with (QUORVEL_SERVICE_URL), put into every page. */
    __QUORVEL_SERVICE__?: string;
  }
}

/** `env` with the address the core gave the page in place of the built-in one, when it gave one. */
export function withServiceAddress(
  env: Environment,
  address = typeof window === 'undefined' ? undefined : window.__QUORVEL_SERVICE__,
): Environment {
  return address ? { ...env, api_url: address, app_url: address } : env;
}

const withoutTrailingSlash = (url: string): string => url.replace(/\/+$/, '');

export function apiBase(env: Environment): string {
  return `${withoutTrailingSlash(env.api_url)}/${env.api_ver}`;
}

export function appBase(env: Environment): string {
  return withoutTrailingSlash(env.app_url);
}
