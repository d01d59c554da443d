import { StrategyIndex } from 'ngx-webstorage';

/**
 * Empties web storage between tests. The storage wrapper keeps its strategies
 * (and their value caches) in a static index that outlives each test's
 * injector, so it is dropped too.
 */
export function resetAccountStorage(): void {
  localStorage.clear();
  StrategyIndex.clear();
}
