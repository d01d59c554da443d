import { ChangeDetectionStrategy, Component, input } from '@angular/core';

export type ZvDividerJustify = 'center' | 'left' | 'right';

/** A thin line across the width with a white patch holding the text (drawn even when empty). */
@Component({
  selector: 'zv-divider',
  template: '<span class="zv-divider__line"></span><span class="zv-divider__text">{{ zvText() }}</span>',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'zv-divider', role: 'separator', '[attr.data-justify]': 'zvJustify()' },
})
export class ZvDivider {
  readonly zvText = input('');
  readonly zvJustify = input<ZvDividerJustify>('center');
}
