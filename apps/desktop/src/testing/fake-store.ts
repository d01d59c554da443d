import type { FakeBridge } from './fake-bridge';

/**
 * The framework's store commands over a map standing for the file, with the
 * "store://change" announcements the store service makes.
 */
export function serveStore(core: FakeBridge, file = new Map<string, unknown>(), rid = 3): Map<string, unknown> {
  const announce = (key: string, value: unknown, exists: boolean) =>
    core.emit('store://change', { path: '.settings-1.dat', resourceId: rid, key, value, exists });
  const key = (args: Record<string, unknown> | undefined) => String(args!['key']);
  core
    .on('plugin:store|load', () => rid)
    .on('plugin:store|get', (args) => [file.get(key(args)) ?? null, file.has(key(args))])
    .on('plugin:store|set', (args) => {
      file.set(key(args), args!['value']);
      announce(key(args), args!['value'], true);
      return null;
    })
    .on('plugin:store|delete', (args) => {
      const existed = file.delete(key(args));
      if (existed) announce(key(args), null, false);
      return existed;
    })
    .on('plugin:store|keys', () => [...file.keys()])
    .on('plugin:store|values', () => [...file.values()])
    .on('plugin:store|clear', () => {
      const keys = [...file.keys()];
      file.clear();
      for (const gone of keys) announce(gone, null, false);
      return null;
    })
    .on('plugin:store|save', () => null);
  return file;
}
