import { ChangeDetectionStrategy, Component, computed, input, numberAttribute } from '@angular/core';

/**
 * A ring whose arc covers `zvProgress` (0 to 1) of the circle, starting at the
 * top. The path length is 99 with a dash of 100, so a full value closes the
 * ring and zero leaves only the track.
 */
@Component({
  selector: 'zv-progress-circle',
  template: `
    <svg class="zv-progress-circle__ring" width="100%" height="100%">
      <circle
        class="zv-progress-circle__track"
        cx="50%"
        cy="50%"
        fill="none"
        [attr.r]="radius().attr" [style.r]="radius().css"
        [style.stroke]="zvStrokeColor() || null"
        [attr.stroke-width]="stroke()"
      />
      <circle
        class="zv-progress-circle__arc"
        cx="50%"
        cy="50%"
        fill="none"
        pathLength="99"
        stroke-dasharray="100"
        stroke-linecap="round"
        [attr.r]="radius().attr" [style.r]="radius().css"
        [style.stroke]="zvColor() || null"
        [attr.stroke-width]="stroke()"
        [attr.stroke-dashoffset]="dashOffset()"
      />
    </svg>
    <div class="zv-progress-circle__content"><ng-content /></div>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'zv-progress-circle' },
})
export class ZvProgressCircle {
  readonly zvProgress = input(0, { transform: numberAttribute });
  readonly zvColor = input<string | undefined>(undefined);
  readonly zvStrokeColor = input<string | undefined>(undefined);
  /** Stroke width, a CSS length; percentages are of the box. */
  readonly stroke = input('5%');

  protected readonly percent = computed(() => Math.min(Math.max(this.zvProgress() || 0, 0), 1) * 100);
  protected readonly dashOffset = computed(() => 100 - this.percent());
  protected readonly radius = computed(() => {
    const stroke = this.stroke().trim();
    const percent = /^(\d+(?:\.\d+)?)%$/.exec(stroke);
    // A percentage radius is plain SVG; other lengths need the CSS geometry property.
    return percent
      ? { attr: `${50 - Number(percent[1]) / 2}%`, css: null }
      : { attr: null, css: `calc(50% - ${stroke} / 2)` };
  });
}
