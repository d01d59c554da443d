import type { FakeBridge } from './fake-bridge';

/**
 * Answers the core's credential commands from a map, as the core does: the
 * stored text or null, and only the two token names.
 */
export function withCredentialStore(
  core: FakeBridge,
  initial: Record<string, string> = {},
  { taken = false }: { taken?: boolean } = {},
): Map<string, string> {
  const store = new Map(Object.entries(initial));
  const name = (args: Record<string, unknown> | undefined): string => {
    const value = String(args?.['name']);
    if (value !== 'access_token' && value !== 'refresh_token') throw `unknown credential \`${value}\``;
    return value;
  };
  core
    .on('get_credential', (args) => store.get(name(args)) ?? null)
    .on('set_credential', (args) => {
      store.set(name(args), String(args?.['value']));
      return null;
    })
    // As the core: the first hand-over stores what it is given, later ones nothing.
    .on('take_web_storage_tokens', (args) => {
      if (taken) return false;
      for (const [key, stored] of [['accessToken', 'access_token'], ['refreshToken', 'refresh_token']] as const) {
        const value = args?.[key];
        if (typeof value === 'string' && value) store.set(stored, value);
      }
      taken = true;
      return true;
    })
    .on('delete_credential', (args) => {
      store.delete(name(args));
      return null;
    });
  return store;
}
