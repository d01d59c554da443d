import { HttpClient } from '@angular/common/http';
import { EnvironmentProviders, Injectable, Provider, inject, provideEnvironmentInitializer } from '@angular/core';
import { TranslateLoader, TranslateService, TranslationObject, provideTranslateService } from '@ngx-translate/core';
import { Observable, catchError, forkJoin, map, of } from 'rxjs';

export const LANGUAGES = ['en', 'fr'] as const;
export const DEFAULT_LANGUAGE = 'en';

/** Folder of the application's translation files. */
export const TRANSLATIONS_PATH = '/assets/i18n/';

/** Texts of a scope load from their own folder and sit under the scope's key. */
export const TRANSLATION_SCOPES: Record<string, string> = {
  zvUi: '/assets/i18n/zv-ui/',
};

/** Loads "<path><lang>.json" and each scope's file beside it; a missing file counts as empty. */
@Injectable()
export class ScopedTranslateLoader implements TranslateLoader {
  private readonly http = inject(HttpClient);

  getTranslation(lang: string): Observable<TranslationObject> {
    const load = (path: string) =>
      this.http.get<TranslationObject>(`${path}${lang}.json`).pipe(catchError(() => of({} as TranslationObject)));
    const scopes = Object.entries(TRANSLATION_SCOPES);
    return forkJoin([load(TRANSLATIONS_PATH), ...scopes.map(([, path]) => load(path))]).pipe(
      map(([app, ...scoped]) => {
        const all: TranslationObject = { ...app };
        scopes.forEach(([scope], i) => (all[scope] = scoped[i]));
        return all;
      }),
    );
  }
}

/** Every page's texts are English literals; the kit's own texts come from its scope. Nothing switches the language. */
export function provideTranslations(): (Provider | EnvironmentProviders)[] {
  return [
    provideTranslateService({
      lang: DEFAULT_LANGUAGE,
      fallbackLang: DEFAULT_LANGUAGE,
      loader: { provide: TranslateLoader, useClass: ScopedTranslateLoader },
    }),
    provideEnvironmentInitializer(() => inject(TranslateService).addLangs([...LANGUAGES])),
  ];
}
