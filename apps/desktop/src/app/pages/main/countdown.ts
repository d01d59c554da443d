import { Observable, map, take, timer } from 'rxjs';

/** 3, 2, 1, 0 a second apart, the first at once; ends right after the 0. */
export function countdown$(): Observable<number> {
  return timer(0, 1000).pipe(
    map((tick) => 3 - tick),
    take(4),
  );
}

/** 1.0, 0.9 … 0.1, 300 ms apart, the first at once; then it ends. */
export function countdownProgress$(): Observable<number> {
  return timer(0, 300).pipe(
    map((tick) => (10 - tick) / 10),
    take(10),
  );
}
