import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  booleanAttribute,
  computed,
  inject,
  input,
} from '@angular/core';

import { ZvIcon, ZvSize } from '../icon/icon';
import { ZvLoader, ZvLoaderType } from '../loader/loader';

export type ZvButtonType =
  | 'default'
  | 'primary'
  | 'secondary'
  | 'danger'
  | 'text'
  | 'black'
  | 'link'
  | 'custom'
  | 'warning';

/**
 * The kit's button, on a button, a submit input or a link. While loading, the
 * content keeps its place (so the width stays) but is hidden behind a spinner,
 * and clicks are stopped before any other listener sees them.
 */
@Component({
  // eslint-disable-next-line @angular-eslint/component-selector -- it styles the native elements, so it matches them by an attribute
  selector: 'button[zv-button], a[zv-button], input[zv-button]',
  imports: [ZvIcon, ZvLoader],
  template: `
    <span class="zv-button__content">
      @if (zvLeftIcon()) {
        <zv-icon class="zv-button__left-icon" [zvName]="zvLeftIcon()!" />
      }
      <ng-content />
      @if (zvRightIcon()) {
        <zv-icon class="zv-button__right-icon" [zvName]="zvRightIcon()!" />
      }
    </span>
    @if (zvLoading()) {
      <span class="zv-button__loader"><zv-loader [zvType]="zvLoadingType()" /></span>
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    '[class]': 'classes()',
    '[attr.aria-busy]': 'zvLoading() || null',
    '[style.--zv-focus-color]': 'zvCustomFocusColor() || null',
  },
})
export class ZvButton {
  readonly zvType = input<ZvButtonType>('default');
  readonly zvSize = input<ZvSize>('md');
  readonly zvBlock = input(false, { transform: booleanAttribute });
  readonly zvLoading = input(false, { transform: booleanAttribute });
  readonly zvLeftIcon = input<string | undefined>(undefined);
  readonly zvRightIcon = input<string | undefined>(undefined);
  readonly zvShowOnlyIcon = input(false, { transform: booleanAttribute });
  readonly zvCustomFocusColor = input<string | undefined>(undefined);
  readonly zvLoadingType = input<ZvLoaderType | string>('default');

  protected readonly classes = computed(() =>
    [
      'zv-button',
      `zv-button--${this.zvType()}`,
      `zv-button--${this.zvSize()}`,
      this.zvBlock() ? 'zv-button--block' : '',
      this.zvLoading() ? 'zv-button--loading' : '',
      this.zvShowOnlyIcon() ? 'zv-button--only-icon' : '',
    ]
      .filter(Boolean)
      .join(' '),
  );

  constructor() {
    const host: HTMLElement = inject(ElementRef).nativeElement;
    // Capturing on the host runs before any listener on the host or inside it.
    const swallow = (event: Event) => {
      if (!this.zvLoading()) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    host.addEventListener('click', swallow, { capture: true });
    inject(DestroyRef).onDestroy(() => host.removeEventListener('click', swallow, { capture: true }));
  }
}
