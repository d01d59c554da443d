import { ChangeDetectionStrategy, Component, booleanAttribute, input, output } from '@angular/core';

import { ZvCard, ZvIcon } from '../../ui/zv-ui';

/** One capture target: its preview in a 16:9 box, two lines of text and the selection mark. */
@Component({
  selector: 'app-preview-card',
  imports: [ZvCard, ZvIcon],
  template: `
    <zv-card class="overflow-hidden p-0 transition-shadow hover:shadow-lg">
      <div class="aspect-video w-full bg-basic-50">
        @if (preview()) {
          <img class="h-full w-full object-contain" [src]="preview()" alt="" />
        }
      </div>
      <div class="flex items-center justify-between gap-2 px-4 py-3">
        <div class="min-w-0">
          <div class="card-title truncate text-sm font-medium">{{ title() }}</div>
          <div class="card-description text-xs text-[#56678e]">{{ description() }}</div>
        </div>
        <zv-icon
          class="shrink-0"
          zvName="check_circle_solid"
          [zvFontSize]="25"
          [zvColor]="selected() ? 'var(--primary-500)' : 'var(--basic-300)'"
          [attr.data-selected]="selected()"
        />
      </div>
    </zv-card>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'block cursor-pointer', '(click)': 'clicked.emit(id())' },
})
export class PreviewCard {
  readonly id = input.required<number>();
  readonly title = input<string>('');
  readonly description = input<string>('');
  readonly preview = input<string>('');
  readonly selected = input(false, { transform: booleanAttribute });
  readonly clicked = output<number>();
}
