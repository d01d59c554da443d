import { ChangeDetectionStrategy, Component, input } from '@angular/core';

export type ZvLoaderType = 'default' | 'rays';

const RAYS = [0, 45, 90, 135, 180, 225, 270, 315];

/** A spinner in the current text colour: a faint ring with a bright arc, or eight rays. */
@Component({
  selector: 'zv-loader',
  template: `
    @if (zvType() === 'default') {
      <svg viewBox="0 0 24 24" fill="none">
        <circle cx="12" cy="12" r="10" stroke="currentColor" stroke-width="4" opacity="0.25" />
        <path d="M12 2a10 10 0 0 1 10 10" stroke="currentColor" stroke-width="4" stroke-linecap="round" opacity="0.75" />
      </svg>
    } @else {
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
        @for (angle of rays; track angle) {
          <line x1="12" y1="2.5" x2="12" y2="6.5" [attr.transform]="'rotate(' + angle + ' 12 12)'" [attr.opacity]="0.3 + $index * 0.1" />
        }
      </svg>
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'zv-loader', role: 'status', '[attr.data-type]': 'zvType()' },
})
export class ZvLoader {
  readonly zvType = input<ZvLoaderType | string>('default');
  protected readonly rays = RAYS;
}
